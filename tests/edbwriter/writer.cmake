# The test-database writer library and make-edb. Included from the top-level
# CMakeLists.txt in every build, with or without tests: the normal build
# writes the demo database with make-edb. Test code only otherwise: the
# program itself never writes databases.
file(GLOB tw_edbwriter_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
list(FILTER tw_edbwriter_sources EXCLUDE REGEX "/test_[^/]*\\.cpp$")
# Compressed RTF bodies of the store samples come from the program's own
# compressor (a pure byte function), compiled in so the writer needs no
# other library.
add_library(tw_edbwriter STATIC ${tw_edbwriter_sources} ${CMAKE_SOURCE_DIR}/platform/outlook/rtf_compress.cpp)
target_include_directories(tw_edbwriter PUBLIC ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR})

add_executable(make-edb ${CMAKE_SOURCE_DIR}/tests/tools/make-edb/main.cpp)
target_link_libraries(make-edb PRIVATE tw_edbwriter)
set_target_properties(make-edb PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/tools/make-edb)

# The demo database: the 2010 private sample, written by every build. The
# file name holds a blank on purpose (users open it through the dialog).
set(TW_DEMO_DATABASE "${CMAKE_BINARY_DIR}/demo/Demo Mailbox Database.edb")
add_custom_command(
  OUTPUT "${TW_DEMO_DATABASE}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/demo"
  COMMAND make-edb store-2010-private "${TW_DEMO_DATABASE}"
  DEPENDS make-edb
  COMMENT "Writing the demo database"
  VERBATIM)
add_custom_target(tw_demo_database ALL DEPENDS "${TW_DEMO_DATABASE}")
