# The Python package (python/) against this build tree (run by ctest as a
# script): STEP "build" installs it with pip, offline and without build
# isolation, into BUILD_DIR/python/site, linked against this tree's library;
# any other STEP runs the test module tests/python/test_<STEP>.py there with
# the tree's program (a part of it under the sanitizers). A missing piece (the interpreter's headers,
# setuptools, numpy) skips with status 77, saying which.
#
# Variables: PYTHON, SOURCE_DIR, BUILD_DIR, LIBRARY, PROGRAM, STEP,
# SANITIZE and CXX_COMPILER (a sanitizer build's module needs the
# sanitizers' runtimes loaded first).
cmake_minimum_required(VERSION 3.20)

set(site ${BUILD_DIR}/python/site)
set(pip_env PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_ROOT_USER_ACTION=ignore PIP_NO_INPUT=1)
set(extra_flags "")
set(run_env "")
if(SANITIZE)
  set(extra_flags "-fsanitize=address,undefined")
  foreach(runtime asan ubsan)
    execute_process(COMMAND ${CXX_COMPILER} -print-file-name=lib${runtime}.so OUTPUT_VARIABLE path
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND preload ${path})
  endforeach()
  list(JOIN preload ":" preload)
  # The interpreter's own allocations live to its end: leaks are the
  # library's tests' business, not this one's.
  set(run_env ZAVRO_SANITIZED=1 LD_PRELOAD=${preload} ASAN_OPTIONS=detect_leaks=0:exitcode=86
      UBSAN_OPTIONS=exitcode=86:print_stacktrace=1)
endif()

function(skip reason)
  message("${reason}: the Python tests are skipped")
  # ctest's SKIP_RETURN_CODE
  cmake_language(EXIT 77)
endfunction()

if(STEP STREQUAL "build")
  execute_process(COMMAND ${PYTHON} -c "import setuptools, sysconfig, os, sys; sys.exit(0 if os.path.exists(os.path.join(sysconfig.get_paths()['include'], 'Python.h')) else 1)"
                  RESULT_VARIABLE missing OUTPUT_QUIET ERROR_QUIET)
  if(missing)
    skip("${PYTHON} has no setuptools or no C headers (Debian: apt-get install -y python3-dev python3-setuptools python3-pip)")
  endif()
  file(REMOVE_RECURSE ${site})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env ${pip_env} ZAVRO_LIBRARY=${LIBRARY} ZAVRO_INCLUDE_DIR=${SOURCE_DIR}/include
            ZAVRO_PYTHON_BUILD_DIR=${BUILD_DIR}/python/build "CFLAGS=-Werror ${extra_flags}" "LDFLAGS=${extra_flags}"
            ${PYTHON} -m pip install --no-build-isolation --no-deps --no-index --no-cache-dir --target ${site}
            ${SOURCE_DIR}/python
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "pip install of ${SOURCE_DIR}/python failed")
  endif()
  return()
endif()

execute_process(COMMAND ${PYTHON} -c "import numpy" RESULT_VARIABLE missing OUTPUT_QUIET ERROR_QUIET)
if(missing)
  skip("${PYTHON} has no numpy (Debian: apt-get install -y python3-numpy)")
endif()
if(NOT EXISTS ${site}/zavro)
  skip("the package is not built in ${site} (see the test Python.Build)")
endif()
# Under the sanitizers the module's own paths run (statuses, layouts,
# decoding, cancelling; the Pillow tests with the fuzz corpus): the bytes do
# not depend on the build, and resident memory means nothing while the
# sanitizer holds freed memory back.
set(names test_${STEP})
if(SANITIZE AND STEP STREQUAL "codec")
  set(names test_codec.Statuses test_codec.Layouts test_codec.Decoding test_codec.Cancelling)
endif()
set(scratch ${BUILD_DIR}/python/scratch/${STEP})
file(REMOVE_RECURSE ${scratch})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env ${run_env} PYTHONPATH=${site}:${SOURCE_DIR}/tests/python PYTHONDONTWRITEBYTECODE=1
          ZAVRO_PROGRAM=${PROGRAM} ZAVRO_SOURCE_DIR=${SOURCE_DIR} ZAVRO_SCRATCH=${scratch}
          ${PYTHON} -m unittest -v ${names}
  WORKING_DIRECTORY ${SOURCE_DIR}/tests/python
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "tests/python/test_${STEP}.py failed (${failed})")
endif()
