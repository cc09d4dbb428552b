// The handler's presentation records and the slide cache the presentation remote reads.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <vector>

#include "Classes/connection/Client.h"
#include "Classes/connection/CorvaneProtocolHandler.h"
#include "Classes/connection/PathText.h"
#include "Classes/connection/codec/CommandWords.h"
#include "Classes/connection/codec/RecordFields.h"
#include "platform/storage/Directories.h"
#include "platform/storage/FileUtil.h"
#include "platform/values/Log.h"

namespace trevlin {
namespace {

// Sub-fields of a slide item.
constexpr std::size_t kSlideIndex = 0;
constexpr std::size_t kSlideImageCount = 1;
constexpr std::size_t kSlideNotes = 2;
constexpr std::size_t kSlideTitle = 3;
constexpr std::size_t kSlideFileName = 4;
constexpr std::size_t kSlideFrameCount = 5;

// A slide the remote can page to. Numbers past the most a show pages are never shown, and
// kept, they would let a server grow the show's texts with every record.
std::optional<int> slideNumber(std::string_view field) {
    // Text that is no integer gives nothing as well. Numbers count from 1, which leaves 0 free to
    // stand for no slide in the trimming.
    const auto n = RecordFields::integer(field);
    if (!n || *n < 1 || *n > PresentationDelegate::kMaxSlideCount) return std::nullopt;
    return n;
}

// The slide a cached file belongs to, by the names its pictures are read by: "Slide<n>.jpg"
// and "Slide<n>-<step>.jpg". 0 for any other name, as a server's own names must not join a
// slide that the trimming keeps.
int slideOfCachedFile(std::string_view name) {
    constexpr std::string_view prefix = "Slide", suffix = ".jpg";
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) return 0;
    // The two literals share no character, so a name that passes both tests holds them side by
    // side and this length cannot wrap below zero. "Slide12-3.jpg" leaves "12-3", then number "12"
    // and step "3", and gives 12; "Slide12-.jpg" has an empty step and gives 0.
    const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    const std::string_view number = digits.substr(0, digits.find('-'));
    const auto slide = slideNumber(number);
    // The number has to read back exactly as slidePathForIndex() would write it, so "Slide007.jpg"
    // gives 0 and is not taken for slide 7.
    if (!slide || std::to_string(*slide) != number) return 0;
    if (number.size() == digits.size()) return *slide;
    const std::string_view step = digits.substr(number.size() + 1);
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    return !step.empty() && std::all_of(step.begin(), step.end(), isDigit) ? *slide : 0;
}

std::string textFor(const std::map<int, std::string>& texts, int n) {
    const auto it = texts.find(n);
    return it == texts.end() ? std::string() : it->second;
}

// Moves `from` onto `to`, replacing a file already there: a picture received again must not
// leave the stale one in the cache.
bool replaceItem(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    const auto error = pf::FileUtil::posixError(errno, "rename", from);
    pf::logf(pf::LogLevel::Warning, "Slide picture not moved: %s", error.localizedDescription().c_str());
    return false;
}

} // namespace

// True means the word was a presentation word, even when its record was too short or malformed and
// nothing was done with it. False is for an empty record or an unknown word.
bool CorvaneProtocolHandler::processSlideRecord(const Fields& fields) {
    if (fields.empty()) return false;
    const std::string_view word = fields[0];
    if (word == CommandWords::kPresentationSwitchSlide) {
        if (fields.size() > 2) {
            const auto index = RecordFields::integer(fields[1]);
            const auto total = RecordFields::integer(fields[2]);
            // Zero is let through because a change to slide 0 of 0 is how the end of a show
            // arrives.
            if (index && total && *index >= 0 && *total >= 0) {
                // Held to what the remote pages: past it, the neighbours of every slide
                // named would be requested and remembered until the show ends.
                constexpr int kMost = PresentationDelegate::kMaxSlideCount;
                gotPresentationSlideChange(std::min(*index, kMost), std::min(*total, kMost));
            } else {
                pf::logf(pf::LogLevel::Warning, "Ignored a slide change that is not two counts");
            }
        }
    } else if (word == CommandWords::kPresentationInfo) {
        if (fields.size() > 1) gotPresentationInfo(std::string(fields[1]));
    } else if (word == CommandWords::kPresentationSlideInfo) {
        if (fields.size() > 1) gotPresentationSlideInfo(fields[1]);
    } else if (word == CommandWords::kPresentationSlideList) {
        if (fields.size() > 1) gotPresentationSlideList(fields[1]);
    } else {
        return false;
    }
    return true;
}

void CorvaneProtocolHandler::gotPresentationSlideChange(int index, int total) {
    if (index == 0 && total == 0) {
        endPresentation();
    } else if (!isSlideShowRunning()) {
        initPresentation();
    }
    if (const auto remote = presentationDelegate()) {
        // Stored after the start or end above, because both run presentationCleanup(), which
        // zeroes these fields, and before the notice, so that a remote that loads slides in answer
        // is already held to the new total.
        currentSlideIndex_ = index;
        slideCount_ = total;
        remote->notifyPresentationSlideChange(index, total, std::nullopt);
    }
}

void CorvaneProtocolHandler::gotPresentationInfo(const std::string& info) const {
    if (const auto remote = presentationDelegate()) remote->gotPresentationInfo(info);
}

void CorvaneProtocolHandler::gotPresentationSlideInfo(std::string_view list) { gotPresentationSlideInfoForIndex2(list); }

// An item with fewer than five sub-fields or a slide number out of range is skipped, and the rest
// of the list is still read. Texts are kept only while a show exists, but the picture is moved and
// the remote told in either case.
void CorvaneProtocolHandler::gotPresentationSlideInfoForIndex2(std::string_view list) {
    for (const auto& sub : InboundList::read(list, kSlideListBounds, "Slide information")) {
        if (sub.size() <= kSlideFileName) continue;
        const auto index = slideNumber(sub[kSlideIndex]);
        if (!index) continue;
        slideImageCount_ = RecordFields::intValue(sub[kSlideImageCount]);
        if (slideShow_) {
            slideShow_->notes[*index] = std::string(sub[kSlideNotes]);
            slideShow_->titles[*index] = std::string(sub[kSlideTitle]);
            if (sub.size() > kSlideFrameCount) slideShow_->frameCounts[*index] = std::string(sub[kSlideFrameCount]);
        }
        // Moved before the remote is told, so that a remote reading the slide in answer finds the
        // new picture.
        if (!sub[kSlideFileName].empty()) moveSlideFiles(*index, sub[kSlideFileName]);
        if (const auto remote = presentationDelegate()) remote->gotSlideInfoForIndex(*index);
    }
}

// Files the received picture as the slide's first step, then takes further steps from 2 upwards
// until one is missing. For slide 7 and "Slide7.jpg" it goes on to "Slide7-2.jpg"; if that is the
// only further step there, the loop ends at step 3.
void CorvaneProtocolHandler::moveSlideFiles(int index, std::string_view fileName) {
    const auto client = client_.lock();
    if (!client) return;
    // getPathForLocalfile() refuses anything but one safe path component; the build-step
    // names below are made from the same name and checked again all the same.
    const auto picture = client->getPathForLocalfile(std::string(fileName));
    if (!picture) return;
    const std::string directory = slideDirectory();
    pf::FileUtil::createDirectory(directory);
    if (pf::FileUtil::fileExists(*picture)) storeSlideFile(*picture, slidePathForIndex(index));

    const std::string stem(PathText::deletingPathExtension(fileName));
    const std::string extension(PathText::pathExtension(fileName));
    for (int step = 2;; ++step) {
        const std::string stepName = stem + "-" + std::to_string(step) + "." + extension;
        const auto stepPath = client->getPathForLocalfile(stepName);
        if (!stepPath || !pf::FileUtil::fileExists(*stepPath)) break;
        if (!storeSlideFile(*stepPath, directory + "/" + stepName)) break;
    }
    // Checked after the last step so that the whole slide is counted; its number is passed on to
    // keep the trimming from removing what was just stored.
    if (slideCacheBytes_ > slideCacheLimit_ || slideCacheFiles_ > slideCacheFileLimit_) trimSlideCache(index);
}

bool CorvaneProtocolHandler::storeSlideFile(const std::string& from, const std::string& to) {
    // Read before the move, as nothing is left at `from` after it.
    const auto attributes = pf::FileUtil::attributesOfItem(from);
    if (!replaceItem(from, to)) return false;
    // Counted whole even when it replaces a file: the count only decides when to look.
    if (attributes) slideCacheBytes_ += attributes->size;
    ++slideCacheFiles_;
    return true;
}

// Recounts the directory, since the running counts only estimate it, then removes whole slides,
// farthest from the current one first, until both limits hold. With slide 10 current, 12 just
// stored and 3, 9 and 11 also cached, the order is 3, 9, 11: distances 7, 1 and 1, the tie kept in
// the map's ascending order.
void CorvaneProtocolHandler::trimSlideCache(int stored) {
    // Each slide's files go together, so that no slide is left with some of its steps.
    struct Held {
        std::uint64_t bytes = 0;
        std::vector<std::string> paths;
    };
    std::map<int, Held> slides;  // 0: files no slide is named by
    std::uint64_t total = 0;
    std::size_t files = 0;
    const std::string directory = slideDirectory();
    for (const auto& name : pf::FileUtil::contentsOfDirectory(directory).value_or(std::vector<std::string>{})) {
        const std::string path = directory + "/" + name;
        const auto attributes = pf::FileUtil::attributesOfItem(path);
        if (!attributes) continue;
        Held& held = slides[slideOfCachedFile(name)];
        held.bytes += attributes->size;
        held.paths.push_back(path);
        total += attributes->size;
        ++files;
    }
    const auto within = [&] { return total <= slideCacheLimit_ && files <= slideCacheFileLimit_; };
    // The recount replaces the estimate even when nothing has to go; otherwise replaced pictures
    // counted twice would start this scan again at the next store.
    slideCacheBytes_ = total;
    slideCacheFiles_ = files;
    if (within()) return;
    const auto distance = [this](int slide) {
        // Files that belong to no slide count as farthest, so they go before any picture.
        return slide == 0 ? std::numeric_limits<int>::max() : std::abs(slide - currentSlideIndex_);
    };
    std::vector<int> order;
    for (const auto& [slide, held] : slides) {
        // The stored and current slides are never candidates, so the cache may stay above its
        // limits when these two alone exceed them. 0 is tested first because currentSlideIndex_ is
        // 0 after presentationCleanup(), which would otherwise spare the files of no slide.
        if (slide == 0 || (slide != stored && slide != currentSlideIndex_)) order.push_back(slide);
    }
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return distance(a) > distance(b); });
    std::size_t removed = 0;
    for (const int slide : order) {
        if (within()) break;
        for (const auto& path : slides[slide].paths) pf::FileUtil::removeItem(path);
        total -= slides[slide].bytes;
        files -= slides[slide].paths.size();
        ++removed;
    }
    slideCacheBytes_ = total;
    slideCacheFiles_ = files;
    pf::logf(pf::LogLevel::Info, "Slide cache: %zu slides removed to stay within %llu bytes and %zu files", removed,
             static_cast<unsigned long long>(slideCacheLimit_), slideCacheFileLimit_);
}

void CorvaneProtocolHandler::gotPresentationSlideList(std::string_view list) {
    for (const auto& sub : InboundList::read(list, kSlideListBounds, "Slide")) {
        if (sub.size() < 2) continue;
        const auto index = slideNumber(sub[0]);
        if (index && slideShow_) slideShow_->titles[*index] = std::string(sub[1]);
    }
    if (const auto remote = presentationDelegate()) remote->gotPresentationSlideList();
}

// Slide n is loaded whatever `includeSelf` says; the flag adds both neighbours. Further slides are
// loaded in the direction of paging: going from 5 to 6 asks for 6, 5, 7 and 8 with the flag, and
// for 6, 8 and 9 without it. With no previous slide both sides are loaded, and for the same slide
// again neither. Numbers outside the show are dropped by loadPresentationSlide().
void CorvaneProtocolHandler::loadPreSlidesForIndex(int n, bool includeSelf) {
    const int previous = prevLoadedSlideIndex_;
    loadPresentationSlide(n);
    if (includeSelf) {
        loadPresentationSlide(n - 1);
        loadPresentationSlide(n + 1);
    }
    if (previous > n || previous == 0) {
        loadPresentationSlide(n - 2);
        if (!includeSelf) loadPresentationSlide(n - 3);
    }
    if (previous < n || previous == 0) {
        loadPresentationSlide(n + 2);
        if (!includeSelf) loadPresentationSlide(n + 3);
    }
    prevLoadedSlideIndex_ = n;
}

void CorvaneProtocolHandler::loadPresentationSlide(int n) {
    // After presentationCleanup() slideCount_ is 0, so nothing loads until a slide change brings a
    // new total.
    if (n < 1 || n > slideCount_) return;
    if (pf::FileUtil::fileExists(slidePathForIndex(n))) {
        if (const auto remote = presentationDelegate()) remote->gotSlideInfoForIndex(n);
        return;
    }
    const pf::TimeInterval now = pf::Clock::uptime();
    if (slideShow_) {
        const auto it = slideShow_->loadRequests.find(n);
        // A picture already asked for may still be on its way, so the same slide is requested
        // again only after kSlideRequestInterval. Without a show no request is remembered and this
        // limit does not apply.
        if (it != slideShow_->loadRequests.end() && now - it->second < kSlideRequestInterval) return;
    }
    sendPresentationGetSlide(n);
    if (slideShow_) slideShow_->loadRequests[n] = now;
}

std::optional<pf::Data> CorvaneProtocolHandler::getImageDataForSlide(int n) const {
    return pf::FileUtil::readFile(slidePathForIndex(n));
}

// Reads step 1, then 2 and so on, stopping at the first file that cannot be read: with
// "Slide4.jpg", "Slide4-2.jpg" and "Slide4-4.jpg" the result holds two pictures. No picture at all
// gives nothing rather than an empty list.
std::optional<std::vector<pf::Data>> CorvaneProtocolHandler::allocImageDataArrayForSlide(int n) const {
    std::vector<pf::Data> steps;
    for (int step = 1;; ++step) {
        auto bytes = pf::FileUtil::readFile(slidePathForIndex(n, step));
        if (!bytes) break;
        steps.push_back(std::move(*bytes));
    }
    if (steps.empty()) return std::nullopt;
    return steps;
}

std::string CorvaneProtocolHandler::getNotesForSlide(int n) const {
    return slideShow_ ? textFor(slideShow_->notes, n) : std::string();
}

std::string CorvaneProtocolHandler::getTitleForSlide(int n) const {
    return slideShow_ ? textFor(slideShow_->titles, n) : std::string();
}

int CorvaneProtocolHandler::getFrameCountForSlide(int n) const {
    return slideShow_ ? RecordFields::intValue(textFor(slideShow_->frameCounts, n)) : 0;
}

std::map<int, std::string> CorvaneProtocolHandler::getPresentationNotes() const {
    return slideShow_ ? slideShow_->notes : std::map<int, std::string>();
}

std::string CorvaneProtocolHandler::slideDirectory() {
    return pf::Directories::temporaryDirectory() + "/" + kSlideDirectoryName;
}

// Step 1 has no suffix: slide 4 gives "Slide4.jpg", its step 2 "Slide4-2.jpg". slideOfCachedFile()
// reads the same pattern back, so change both together, or the trimming would take these pictures
// for files of no slide and remove them first.
std::string CorvaneProtocolHandler::slidePathForIndex(int n, int subindex) const {
    std::string name = "Slide" + std::to_string(n);
    if (subindex != 1) name += "-" + std::to_string(subindex);
    return slideDirectory() + "/" + name + ".jpg";
}

void CorvaneProtocolHandler::initPresentation() {
    // Emptied first, since loadPresentationSlide() accepts whatever file lies under a slide's
    // number and would offer a picture of the previous show.
    presentationCleanup();
    slideShow_.emplace();
}

void CorvaneProtocolHandler::endPresentation() {
    presentationCleanup();
    slideShow_.reset();
}

void CorvaneProtocolHandler::presentationCleanup() {
    const std::string directory = slideDirectory();
    pf::Error error;
    // A directory that does not exist is no failure. A failed removal or creation is only logged,
    // and the counters below are reset all the same.
    if (pf::FileUtil::isDirectory(directory) && !pf::FileUtil::removeItem(directory, &error)) {
        pf::logf(pf::LogLevel::Warning, "Slide cache not emptied: %s", error.localizedDescription().c_str());
    }
    if (!pf::FileUtil::createDirectory(directory, 0700, &error)) {
        pf::logf(pf::LogLevel::Warning, "Slide cache not created: %s", error.localizedDescription().c_str());
    }
    currentSlideIndex_ = 0;
    // 0 makes the next loadPreSlidesForIndex() load ahead on both sides.
    prevLoadedSlideIndex_ = 0;
    slideCount_ = 0;
    slideCacheBytes_ = 0;
    slideCacheFiles_ = 0;
}

} // namespace trevlin
