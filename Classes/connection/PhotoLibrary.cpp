/*
 * Encodes an image as PNG on a background task, writes it under a new name in the Pictures folder,
 * and hands the resulting path, or nothing, to the completion.
 */
#include "Classes/connection/PhotoLibrary.h"

#include "platform/device/BackgroundTask.h"
#include "platform/storage/Directories.h"
#include "platform/values/Error.h"
#include "platform/storage/FileUtil.h"
#include "platform/values/Log.h"
#include "platform/values/Uuid.h"

namespace trevlin {

std::string PhotoLibrary::directory() { return pf::Directories::home() + "/Pictures"; }

void PhotoLibrary::saveImage(pf::ImagePtr image, Completion completion) {
    // A null image starts no task, so the completion is not called either.
    if (!image) return;
    const std::string folder = directory();
    pf::BackgroundTask::run(
        [image, folder]() -> std::optional<std::string> {
            const pf::Data png = image->pngData();
            pf::Error error;
            const std::string path = folder + "/IMG_" + pf::Uuid::create().string() + ".png";
            // The checks run in order and stop at the first failure, so an empty encoding creates
            // neither folder nor file.
            if (png.empty() || !pf::FileUtil::createDirectory(folder, 0700, &error) ||
                !pf::FileUtil::writeAtomically(path, png, 0600, &error)) {
                pf::logf(pf::LogLevel::Warning, "Picture not saved: %s", error.localizedDescription().c_str());
                return std::nullopt;
            }
            return path;
        },
        [completion](std::optional<std::string> path) {
            if (completion) completion(std::move(path));
        });
}

} // namespace trevlin
