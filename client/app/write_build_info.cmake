# Writes OUT with the version, build number and the tree's short revision,
# touching it only when they changed, so each build picks up a new commit
# without rebuilding what depends on it for nothing.
execute_process(COMMAND git rev-parse --short=7 HEAD
  WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE revision
  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE git_result)
if(NOT git_result EQUAL 0 OR NOT revision MATCHES "^[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]$")
  set(revision "0000000")
endif()
set(content "#include \"client/app/build_info.h\"\n\nnamespace app::build_info {\n\nconst char* const kVersion = \"${VERSION}\";\nconst char* const kBuildNumber = \"${BUILD_NUMBER}\";\nconst char* const kSourceRevision = \"${revision}\";\n\n}  // namespace app::build_info\n")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT "${old}" STREQUAL "${content}")
  file(WRITE ${OUT} "${content}")
endif()
