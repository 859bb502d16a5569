# The installed library seen from outside (run by ctest as a script):
#   1. `cmake --install` of the build tree into a temporary prefix;
#   2. the library of the other kind (shared after a static build, static
#      after a shared one) configured and built apart, library and program
#      only, unoptimised to keep it quick, and installed into a second prefix;
#   3. in each prefix: the installed files are checked, tests/install/consumer.c
#      is built once with pkg-config and once with find_package(zavro), both
#      run, and their streams and decoded images must equal the installed
#      program's output for the same picture; a shared library must export
#      the zavro_* names only and carry the major version in its SONAME.
# The streams of both prefixes must be the same bytes.
#
# Variables: ZAVRO_SOURCE_DIR, ZAVRO_BUILD_DIR, WORK_DIR, ZAVRO_SHARED (the
# kind of the build tree), ZAVRO_C_COMPILER, ZAVRO_CXX_COMPILER,
# ZAVRO_VERSION, ZAVRO_OTHER_KIND (OFF to skip step 2), ZAVRO_GENERATOR (of
# the build tree, for the builds the test makes), ZAVRO_EXTRA_FLAGS
# (compile and link flags every consumer needs, the sanitizers' for instance),
# ZAVRO_DESKTOP (the build tree installs the desktop files too) and
# ZAVRO_PYTHON (the interpreter, when the Python package is installed too: it
# is imported from each prefix and checked against the program).
cmake_minimum_required(VERSION 3.20)

foreach(var ZAVRO_SOURCE_DIR ZAVRO_BUILD_DIR WORK_DIR ZAVRO_C_COMPILER ZAVRO_CXX_COMPILER ZAVRO_VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "consumer test: ${var} is not set")
  endif()
endforeach()
find_program(PKG_CONFIG NAMES pkg-config pkgconf REQUIRED)
find_program(NM nm REQUIRED)
find_program(READELF readelf REQUIRED)
separate_arguments(extra_flags UNIX_COMMAND "${ZAVRO_EXTRA_FLAGS}")

# Runs a command; any failure ends the test with the command and its output.
function(run)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "OUTPUT;WORKING_DIRECTORY" "")
  if(NOT arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY ${WORK_DIR})
  endif()
  execute_process(COMMAND ${arg_UNPARSED_ARGUMENTS} WORKING_DIRECTORY ${arg_WORKING_DIRECTORY}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 200)
  if(NOT rc EQUAL 0)
    list(JOIN arg_UNPARSED_ARGUMENTS " " command)
    message(FATAL_ERROR "failed (${rc}): ${command}\n${out}${err}")
  endif()
  if(arg_OUTPUT)
    string(STRIP "${out}" out)
    set(${arg_OUTPUT} "${out}" PARENT_SCOPE)
  endif()
endfunction()

function(expect_same_file a b what)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${a} ${b} RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "${what}: ${a} and ${b} differ")
  endif()
endfunction()

# The one file under `prefix` that matches `pattern` (the library directory
# depends on GNUInstallDirs).
function(find_installed out prefix pattern)
  file(GLOB_RECURSE found LIST_DIRECTORIES false "${prefix}/${pattern}")
  list(LENGTH found n)
  if(NOT n EQUAL 1)
    message(FATAL_ERROR "expected one ${pattern} under ${prefix}, found: ${found}")
  endif()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Checks one installed prefix; `shared` tells which kind of library it holds.
function(check_prefix prefix shared)
  message(STATUS "checking the install in ${prefix} (shared: ${shared})")
  foreach(file include/zavro/zavro.h bin/zavro share/man/man1/zavro.1)
    if(NOT EXISTS ${prefix}/${file})
      message(FATAL_ERROR "${file} is not installed in ${prefix}")
    endif()
  endforeach()
  find_installed(pc ${prefix} "*/pkgconfig/zavro.pc")
  find_installed(config ${prefix} "*/cmake/zavro/zavroConfig.cmake")
  find_installed(config_version ${prefix} "*/cmake/zavro/zavroConfigVersion.cmake")
  get_filename_component(pc_dir ${pc} DIRECTORY)
  set(pkg ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir} ${PKG_CONFIG})

  run(${pkg} --modversion zavro OUTPUT version)
  if(NOT version STREQUAL ZAVRO_VERSION)
    message(FATAL_ERROR "zavro.pc says version ${version}, the library is ${ZAVRO_VERSION}")
  endif()
  run(${pkg} --variable=prefix zavro OUTPUT pc_prefix)
  if(NOT pc_prefix STREQUAL prefix)
    message(FATAL_ERROR "zavro.pc names the prefix ${pc_prefix}, not ${prefix}")
  endif()
  run(${pkg} --variable=libdir zavro OUTPUT libdir)
  file(REAL_PATH ${libdir} libdir)
  if(shared)
    set(library ${libdir}/libzavro.so.${ZAVRO_VERSION})
    foreach(link libzavro.so libzavro.so.0)
      if(NOT EXISTS ${libdir}/${link})
        message(FATAL_ERROR "${link} is not installed in ${libdir}")
      endif()
    endforeach()
    run(${READELF} -d ${library} OUTPUT dynamic)
    string(REGEX MATCH "Library soname: \\[[^]]*\\]" soname "${dynamic}")
    string(REGEX REPLACE "^([0-9]+)\\..*" "\\1" major "${ZAVRO_VERSION}")
    if(NOT soname STREQUAL "Library soname: [libzavro.so.${major}]")
      message(FATAL_ERROR "${library}: ${soname}")
    endif()
    # Every name the library exports is part of the public API.
    run(${NM} -D --defined-only ${library} OUTPUT symbols)
    string(REPLACE "\n" ";" symbols "${symbols}")
    set(exported)
    foreach(line IN LISTS symbols)
      string(REGEX REPLACE "^.* " "" name "${line}")
      if(NOT name MATCHES "^zavro_[a-z0-9_]+$")
        message(FATAL_ERROR "${library} exports ${name}")
      endif()
      list(APPEND exported ${name})
    endforeach()
    # ... and every function of the installed header is exported.
    file(READ ${prefix}/include/zavro/zavro.h header)
    string(REGEX MATCHALL "zavro_[a-z0-9_]+[ ]*\\(" declared "${header}")
    list(TRANSFORM declared REPLACE "[ (]" "")
    list(REMOVE_DUPLICATES declared)
    foreach(name IN LISTS declared)
      if(NOT name IN_LIST exported)
        message(FATAL_ERROR "${library} does not export ${name}")
      endif()
    endforeach()
    list(LENGTH declared declared_count)
    if(declared_count LESS 10)
      message(FATAL_ERROR "found only ${declared_count} functions in zavro.h: ${declared}")
    endif()
    # The installed program is a client of the installed library.
    run(${READELF} -d ${prefix}/bin/zavro OUTPUT program_dynamic)
    if(NOT program_dynamic MATCHES "Shared library: \\[libzavro.so.${major}\\]")
      message(FATAL_ERROR "the installed zavro does not use libzavro.so.${major}")
    endif()
    set(rpath -Wl,-rpath,${libdir})
  else()
    if(NOT EXISTS ${libdir}/libzavro.a)
      message(FATAL_ERROR "libzavro.a is not installed in ${libdir}")
    endif()
    set(rpath)
  endif()

  # The consumer, built with pkg-config ...
  set(out ${prefix}-consumers)
  file(MAKE_DIRECTORY ${out})
  run(${pkg} --cflags zavro OUTPUT cflags)
  run(${pkg} --libs zavro OUTPUT libs)
  separate_arguments(cflags UNIX_COMMAND "${cflags}")
  separate_arguments(libs UNIX_COMMAND "${libs}")
  run(${ZAVRO_C_COMPILER} -std=c99 -Wall -Wextra -Werror -pedantic ${extra_flags} ${cflags}
      ${ZAVRO_SOURCE_DIR}/tests/install/consumer.c -o ${out}/consumer_pkgconfig ${libs} -lm ${rpath})
  # ... and with find_package(zavro).
  run(${CMAKE_COMMAND} -S ${ZAVRO_SOURCE_DIR}/tests/install/find_package -B ${out}/find_package ${generator}
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=${ZAVRO_C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix}
      "-DCMAKE_C_FLAGS=${ZAVRO_EXTRA_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${ZAVRO_EXTRA_FLAGS}")
  run(${CMAKE_COMMAND} --build ${out}/find_package)

  # Both encode and decode each pixel format through the API; their bytes
  # equal each other's and the installed program's.
  foreach(format grey rgb yuv420)
    if(format STREQUAL "grey")
      set(source_name source.pgm)
      set(decoded_name decoded.pgm)
      set(raw_in)
      set(raw_out)
    elseif(format STREQUAL "rgb")
      set(source_name source.ppm)
      set(decoded_name decoded.ppm)
      set(raw_in)
      set(raw_out)
    else()
      set(source_name source.yuv)
      set(decoded_name decoded.yuv)
      set(raw_in -yuv 37 29)
      set(raw_out -yuv)
    endif()
    foreach(consumer consumer_pkgconfig find_package/consumer)
      string(REPLACE "/" "_" tag "${consumer}")
      set(dir ${out}/${tag}-${format})
      file(MAKE_DIRECTORY ${dir})
      run(${out}/${consumer} ${format} ${dir}/${source_name} ${dir}/stream.zavro ${dir}/${decoded_name})
      run(${prefix}/bin/zavro c -q 60 ${raw_in} ${dir}/${source_name} ${dir}/program.zavro)
      expect_same_file(${dir}/stream.zavro ${dir}/program.zavro "${consumer} ${format}: zavro_encode and zavro c")
      run(${prefix}/bin/zavro d ${raw_out} ${dir}/stream.zavro ${dir}/program-${decoded_name})
      expect_same_file(${dir}/${decoded_name} ${dir}/program-${decoded_name}
                       "${consumer} ${format}: zavro_decode and zavro d")
    endforeach()
    expect_same_file(${out}/consumer_pkgconfig-${format}/stream.zavro
                     ${out}/find_package_consumer-${format}/stream.zavro "${format}: the two consumers")
  endforeach()

  # The Python package, when installed with it: imported from the prefix
  # alone, its stream and pixels for the RGB picture are the program's.
  if(ZAVRO_PYTHON)
    file(GLOB_RECURSE init LIST_DIRECTORIES false "${prefix}/__init__.py")
    list(FILTER init INCLUDE REGEX "/zavro/__init__\\.py$")
    list(LENGTH init n)
    if(NOT n EQUAL 1)
      message(FATAL_ERROR "expected one zavro/__init__.py under ${prefix}, found: ${init}")
    endif()
    get_filename_component(package ${init} DIRECTORY)
    get_filename_component(python_dir ${package} DIRECTORY)
    set(dir ${out}/consumer_pkgconfig-rgb)
    run(${CMAKE_COMMAND} -E env PYTHONPATH=${python_dir} PYTHONNOUSERSITE=1 ${ZAVRO_PYTHON} -c [[
import sys, zavro
assert zavro.__file__.startswith(sys.argv[1]), zavro.__file__
source, program, decoded = (open(p, "rb").read() for p in sys.argv[2:5])
fields = source.split(maxsplit=4)
width, height = int(fields[1]), int(fields[2])
stream = zavro.encode(fields[4], width=width, height=height, channels=3, quality=60)
assert stream == program, "zavro.encode and zavro c differ"
pixels = zavro.decode(stream)
pixels = pixels[0] if isinstance(pixels, tuple) else pixels
assert bytes(pixels) == decoded[-3 * width * height:], "zavro.decode and zavro d differ"
]] ${python_dir} ${dir}/source.ppm ${dir}/program.zavro ${dir}/program-decoded.ppm)
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

# The prefixes are the whole destination.
unset(ENV{DESTDIR})
if(ZAVRO_GENERATOR)
  set(generator -G ${ZAVRO_GENERATOR})
else()
  set(generator)
endif()

# The build tree, installed.
if(ZAVRO_SHARED)
  set(main_kind shared)
else()
  set(main_kind static)
endif()
run(${CMAKE_COMMAND} --install ${ZAVRO_BUILD_DIR} --prefix ${WORK_DIR}/${main_kind})
check_prefix(${WORK_DIR}/${main_kind} ${ZAVRO_SHARED})
if(ZAVRO_DESKTOP)
  # The gdk-pixbuf loader under the prefix where the system keeps its
  # loaders, exporting its two entry points only; the MIME type, the
  # thumbnailer entry and the file(1) rule.
  set(prefix ${WORK_DIR}/${main_kind})
  find_installed(loader ${prefix} "*/libpixbufloader-zavro.so")
  if(NOT loader MATCHES "/gdk-pixbuf-2.0/[^/]+/loaders/libpixbufloader-zavro.so$")
    message(FATAL_ERROR "the loader is installed as ${loader}")
  endif()
  run(${NM} -D --defined-only ${loader} OUTPUT loader_symbols)
  string(REGEX REPLACE "[^\n]* " "" loader_symbols "${loader_symbols}")
  string(REPLACE "\n" ";" loader_symbols "${loader_symbols}")
  list(SORT loader_symbols)
  if(NOT loader_symbols STREQUAL "fill_info;fill_vtable")
    message(FATAL_ERROR "${loader} exports ${loader_symbols}")
  endif()
  foreach(file share/mime/packages/zavro.xml share/thumbnailers/zavro.thumbnailer share/zavro/zavro.magic)
    if(NOT EXISTS ${prefix}/${file})
      message(FATAL_ERROR "${file} is not installed in ${prefix}")
    endif()
  endforeach()
endif()

if(ZAVRO_OTHER_KIND)
  # The other kind of library: the library and the program only, at -O0
  # (the bytes do not depend on the optimisation).
  if(ZAVRO_SHARED)
    set(other_shared OFF)
    set(other_kind static)
  else()
    set(other_shared ON)
    set(other_kind shared)
  endif()
  if(ZAVRO_PYTHON)
    set(other_python -DPython3_EXECUTABLE=${ZAVRO_PYTHON} -DZAVRO_PYTHON=ON)
  else()
    set(other_python -DZAVRO_PYTHON=OFF)
  endif()
  run(${CMAKE_COMMAND} -S ${ZAVRO_SOURCE_DIR} -B ${WORK_DIR}/${other_kind}-build ${generator}
      -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-O0 -DCMAKE_CXX_FLAGS_DEBUG=-O0
      -DCMAKE_C_COMPILER=${ZAVRO_C_COMPILER} -DCMAKE_CXX_COMPILER=${ZAVRO_CXX_COMPILER}
      -DBUILD_SHARED_LIBS=${other_shared} -DZAVRO_WERROR=ON -DZAVRO_TESTS=OFF -DZAVRO_BENCH=OFF
      -DZAVRO_DESKTOP=OFF ${other_python})
  run(${CMAKE_COMMAND} --build ${WORK_DIR}/${other_kind}-build --target zavro zavro_cli -j 2)
  run(${CMAKE_COMMAND} --install ${WORK_DIR}/${other_kind}-build --prefix ${WORK_DIR}/${other_kind})
  check_prefix(${WORK_DIR}/${other_kind} ${other_shared})
  foreach(format grey rgb yuv420)
    expect_same_file(${WORK_DIR}/static-consumers/consumer_pkgconfig-${format}/stream.zavro
                     ${WORK_DIR}/shared-consumers/consumer_pkgconfig-${format}/stream.zavro
                     "${format}: the static and the shared library")
  endforeach()
endif()
