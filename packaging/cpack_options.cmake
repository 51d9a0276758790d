# Run by cpack before it packs: the version as packaging time sees it.
set(hx_project_version "${CPACK_HX_PROJECT_VERSION}")
set(hx_build_number "${CPACK_HX_BUILD_NUMBER}")
include("${CPACK_HX_PACKAGING_DIR}/version.cmake")
set(CPACK_PACKAGE_VERSION "${HX_PACKAGE_VERSION}")
set(CPACK_DEBIAN_PACKAGE_VERSION "${HX_PACKAGE_VERSION}")
