# Writes the package's changelog.gz (a native package's, in the Debian
# format) into the staging folder at install time, for the version that
# packaging time computes. In: hx_project_version, hx_build_number,
# hx_maintainer, hx_out.
include("${CMAKE_CURRENT_LIST_DIR}/version.cmake")
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
get_filename_component(dir "${hx_out}" DIRECTORY)
file(MAKE_DIRECTORY "${dir}")
file(WRITE "${dir}/changelog" "halcyra-access (${HX_PACKAGE_VERSION}) unstable; urgency=medium

  * Build ${HX_PACKAGE_VERSION} of Halcyra Access.

 -- ${hx_maintainer}  ${date}
")
execute_process(COMMAND gzip -9nf "${dir}/changelog" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip of the changelog failed")
endif()
