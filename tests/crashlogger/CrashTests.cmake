# The crash tests make real processes crash: frames must unwind and name
# their functions, and one crash happens inside a module loaded at run time,
# as a plug-in is. The application crash test starts the application itself.
add_library(crashlogger_test_module MODULE ${CMAKE_CURRENT_LIST_DIR}/module/CrashModule.cpp)
target_compile_options(crashlogger_test_module PRIVATE -g -fno-omit-frame-pointer)
set_target_properties(crashlogger_test_module PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
target_compile_options(crashlogger_tests PRIVATE -g -fno-omit-frame-pointer)
target_link_libraries(crashlogger_tests PRIVATE sh_exception Poco::JSON Poco::Foundation Poco::Net Poco::NetSSL ${CMAKE_DL_LIBS})
target_compile_definitions(crashlogger_tests PRIVATE
  CRASH_TEST_MODULE="$<TARGET_FILE:crashlogger_test_module>" SH_APP_VERSION="${PROJECT_VERSION}")
add_dependencies(crashlogger_tests crashlogger_test_module)
if(TARGET stratoharbor)
  add_dependencies(crashlogger_tests stratoharbor)
endif()
# The crashes are made on purpose by a store through a null pointer and an
# integer division by zero; the undefined behaviour check would end the
# process with its own report before the signal that the reporter handles.
if(SH_SANITIZE)
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/CrashCaptureTest.cpp PROPERTIES
    COMPILE_OPTIONS "-fno-sanitize=null,integer-divide-by-zero")
  target_compile_options(crashlogger_test_module PRIVATE -fno-sanitize=null)
endif()
