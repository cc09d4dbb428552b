# PNG and JPEG coding for pf::Image, and where Image::named finds resources when the
# program runs from the build tree.
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
find_package(JPEG REQUIRED)
target_link_libraries(platform PRIVATE PkgConfig::PNG JPEG::JPEG)
target_compile_definitions(platform PRIVATE TREVLIN_SOURCE_RESOURCES_DIR="${PROJECT_SOURCE_DIR}/resources")
