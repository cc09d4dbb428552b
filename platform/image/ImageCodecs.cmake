# PNG and JPEG coding for pf::Image, and where Image::named finds resources when the
# program runs from the build tree. libpng and libjpeg are opened at their first use
# (platform/image/ImageLibraries.h): their headers here, and the names to open them by.
pkg_check_modules(PNG REQUIRED libpng)
find_package(JPEG REQUIRED)
trevlin_soname(png_soname "${PNG_LINK_LIBRARIES}")
trevlin_soname(jpeg_soname "${JPEG_LIBRARIES}")
target_include_directories(platform PRIVATE ${PNG_INCLUDE_DIRS} ${JPEG_INCLUDE_DIRS})
target_compile_definitions(platform PRIVATE TREVLIN_PNG_SONAME="${png_soname}" TREVLIN_JPEG_SONAME="${jpeg_soname}")
target_compile_definitions(platform PRIVATE TREVLIN_SOURCE_RESOURCES_DIR="${PROJECT_SOURCE_DIR}/resources")
