# The package's version: the project's, then the build number. Used by the
# install rules and by CPack, both at packaging time, so HX_BUILD_NUMBER in
# the environment of `cpack` overrides the configured number (a package of
# the same binaries with a higher number, as an upgrade test needs).
# In: hx_project_version, hx_build_number. Out: HX_PACKAGE_VERSION.
if(DEFINED ENV{HX_BUILD_NUMBER})
  set(hx_build_number "$ENV{HX_BUILD_NUMBER}")
endif()
# A build without a number sorts before every numbered build of its version.
if(hx_build_number MATCHES "^[0-9]+$")
  set(HX_PACKAGE_VERSION "${hx_project_version}+${hx_build_number}")
else()
  set(HX_PACKAGE_VERSION "${hx_project_version}~dev")
endif()
