# Writes a gdk-pixbuf loaders cache (OUTPUT) for the system's loaders
# (SYSTEM_DIR/*.so) and the build tree's MODULE, with the system's
# gdk-pixbuf-query-loaders (QUERY). PRELOAD, when set, is loaded into the
# query program first (the sanitizers' runtime for an instrumented module).
file(GLOB system_loaders ${SYSTEM_DIR}/*.so)
set(env)
if(PRELOAD)
  set(env ${CMAKE_COMMAND} -E env LD_PRELOAD=${PRELOAD} ASAN_OPTIONS=detect_leaks=0)
endif()
execute_process(COMMAND ${env} ${QUERY} ${system_loaders} ${MODULE}
                OUTPUT_FILE ${OUTPUT}.tmp RESULT_VARIABLE rc ERROR_VARIABLE err)
file(READ ${OUTPUT}.tmp cache)
if(NOT rc EQUAL 0 OR NOT cache MATCHES "\"image/x-zavro\"")
  message(FATAL_ERROR "gdk-pixbuf-query-loaders failed (${rc}) on ${MODULE}:\n${err}")
endif()
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
