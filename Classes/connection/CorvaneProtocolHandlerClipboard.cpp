// Clipboard sync: the computer's clipboard arriving as "CLIPBOARDUPDATE", and the phone's
// going out.

#include <algorithm>
#include <cstdint>

#include "Classes/connection/CommandRecord.h"
#include "Classes/connection/CorvaneProtocolHandler.h"
#include "Classes/connection/PhotoLibrary.h"
#include "Classes/connection/Utils.h"
#include "Classes/connection/codec/CommandWords.h"
#include "Classes/connection/codec/RecordFormat.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/storage/FileUtil.h"
#include "platform/values/Log.h"
#include "platform/device/Pasteboard.h"
#include "platform/values/Text.h"
#include "platform/device/UrlOpener.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace trevlin {

using pf::LogLevel;
using Kind = ClipboardText::Kind;

// The delegate of the clipboard alerts, owned by the handler, so that the alerts' weak
// references lapse with it. Its lifetime also tells queued clipboard work whether the
// handler is still there.
class CorvaneProtocolHandler::ClipboardResponder final : public pf::AlertViewDelegate,
                                                         public AlertImageViewDelegate {
public:
    explicit ClipboardResponder(CorvaneProtocolHandler& handler) : handler_(handler) {}

    void alertViewClickedButtonAtIndex(pf::AlertView&, int buttonIndex) override {
        // Index 1 is the Yes button of the alert that showClipboardAlert builds; any other index
        // counts as a refusal.
        handler_.handleClipboardType(buttonIndex == 1);
    }
    void didCloseAlertImageViewWithOK(bool ok) override { handler_.didCloseAlertImageViewWithOK(ok); }

    CorvaneProtocolHandler& handler() { return handler_; }

private:
    CorvaneProtocolHandler& handler_;
};

// One list item as the main thread read it: a text, or the local path of a picture's file.
struct CorvaneProtocolHandler::ClipboardItem {
    bool isImage = false;
    // Owned text, because the record's list is only viewed while the work on it runs later on
    // another queue.
    std::string value;
};

// What the clipboard queue made of a record's items.
struct CorvaneProtocolHandler::ReceivedClip {
    // An empty text and no text differ: "" replaces what the pasteboard holds, while nullopt
    // leaves it alone.
    std::optional<std::string> text;
    pf::ImagePtr image;
    pf::Data png;  // the picture as the pasteboard keeps it
};

// What the clipboard queue found on the pasteboard to send.
struct CorvaneProtocolHandler::OutgoingClip {
    // Items in the form kind, field separator, value, joined by the item separator. Empty means
    // neither kind changed, and then nothing is sent.
    std::string items;
    // Counted in UTF-16 units, not bytes.
    std::int64_t textLength = 0;
    // Width plus height of the picture, not a byte count.
    std::int64_t imageLength = 0;
};

namespace {

constexpr const char* kClipboardQueueLabel = "com.trevlin.clipboard";

std::shared_ptr<pf::Pasteboard> general() { return pf::Pasteboard::generalPasteboard(); }

} // namespace

const std::shared_ptr<CorvaneProtocolHandler::ClipboardResponder>& CorvaneProtocolHandler::clipboardResponder() {
    // Made on first use and then kept: every weak reference handed to alerts and queued work comes
    // from this one object, so replacing it would make them lapse while the handler still lives.
    if (!clipboardResponder_) clipboardResponder_ = std::make_shared<ClipboardResponder>(*this);
    return clipboardResponder_;
}

pf::DispatchQueue& CorvaneProtocolHandler::clipboardQueue() {
    if (!clipboardQueue_) clipboardQueue_ = pf::DispatchQueue::create(kClipboardQueueLabel);
    return *clipboardQueue_;
}

void CorvaneProtocolHandler::runClipboardWork(std::function<void()> work) {
    // An executor that has been set takes the place of the queue, which is then not even created
    // by this call.
    if (clipboardExecutor_) {
        clipboardExecutor_(std::move(work));
    } else {
        clipboardQueue().async(std::move(work));
    }
}

bool CorvaneProtocolHandler::processClipboardRecord(const Fields& fields) {
    // False tells the caller that the record is not a clipboard update; a malformed update still
    // returns true below, since it was recognised.
    if (fields.empty() || fields[0] != CommandWords::kClipboardUpdate) return false;
    if (fields.size() < 2) {
        // The command word is a string_view, so its length goes along as the precision, which
        // printf formats expect as an int.
        pf::logf(LogLevel::Warning, "%.*s without its list ignored", int(CommandWords::kClipboardUpdate.size()),
                 CommandWords::kClipboardUpdate.data());
        return true;
    }
    gotClipboardChange(fields[1]);
    return true;
}

// --- Receiving ---------------------------------------------------------------------------------

void CorvaneProtocolHandler::gotClipboardChange(std::string_view list) {
    if (!clipboardSyncOn_) return;
    std::vector<ClipboardItem> items;
    std::size_t itemsRead = 0;
    // The bound is <= so that an empty last item is still visited. With 5 characters and a
    // separator at 2, start goes 0, 3, 6: the items cover 0-1 and 3-4, and 6 ends the loop.
    for (std::size_t start = 0; start <= list.size();) {
        // Skipped items count too, so the cap bounds the work and not just the result. A list of
        // exactly the cap ends the loop by itself and logs nothing.
        if (itemsRead == kClipboardMaxItems) {
            pf::logf(LogLevel::Warning, "Clipboard list: items past the first %zu dropped", kClipboardMaxItems);
            break;
        }
        // Without a further separator, find gives npos, which min turns into the end of the list.
        const auto end = std::min(list.find(RecordFormat::kListItemSeparator, start), list.size());
        const std::string_view item = list.substr(start, end - start);
        start = end + 1;
        ++itemsRead;
        // Only the first separator splits, so a value may contain that character itself.
        const auto separator = item.find(RecordFormat::kListFieldSeparator);
        if (separator == std::string_view::npos) continue;  // a kind without a value
        const std::string_view kind = item.substr(0, separator);
        std::string value(item.substr(separator + 1));
        if (kind == kClipboardItemText) {
            items.push_back({false, std::move(value)});
        } else if (kind == kClipboardItemImage) {
            // The name comes from the server: only ever one component inside the temp folder.
            const auto store = receivedFiles_.lock();
            // The path stays empty when the file store is gone, when the name is unsafe or when
            // the store gives no path; all three skip just this item.
            const auto path = store && pf::FileUtil::isSafeFileName(value)
                                  ? store->getPathForLocalfile(value)
                                  : std::nullopt;
            if (!path) {
                pf::logf(LogLevel::Warning, "Clipboard picture with an unusable file name ignored");
                continue;
            }
            items.push_back({true, *path});
        }
    }

    std::size_t bytes = 0;
    // A picture counts with the length of its path, as its file is not read yet.
    for (const auto& item : items) bytes += item.value.size();
    // Subtracting from the limit avoids a sum that could overflow. It needs a count that never
    // passes the limit, which this check keeps: were the limit 100 with 70 queued, 30 more would
    // pass and 31 would be dropped.
    if (bytes > kMaxClipboardQueuedBytes - clipboardQueuedBytes_->load()) {
        pf::logf(LogLevel::Warning, "Clipboard update dropped: earlier ones still wait to be read");
        return;
    }
    // Counted before the work is queued, so the next update already sees it. The holder below owns
    // a null pointer, yet its deleter still runs when the last copy goes, and that gives the bytes
    // back.
    clipboardQueuedBytes_->fetch_add(bytes);
    // Given back once the items are read, or with work dropped unrun.
    std::shared_ptr<void> held(nullptr, [count = clipboardQueuedBytes_, bytes](void*) { count->fetch_sub(bytes); });
    // Weak, so that waiting work does not keep the responder alive past its handler.
    std::weak_ptr<ClipboardResponder> alive = clipboardResponder();
    // The work captures no handler, so the decoding it calls must stay free of handler state. It
    // is mutable because it empties its own captures.
    runClipboardWork([items = std::move(items), alive, held = std::move(held)]() mutable {
        auto clip = std::make_shared<ReceivedClip>(decodeClipboardItems(items));
        // The texts are freed before their bytes are given back, so the count does not drop while
        // they are still held.
        items.clear();
        held.reset();
        pf::DispatchQueue::main()->async([clip, alive] {
            // The handler is reached only here, on the main queue, and only if its responder still
            // exists.
            if (const auto responder = alive.lock()) responder->handler().applyClipboardChange(*clip);
        });
    });
}

CorvaneProtocolHandler::ReceivedClip CorvaneProtocolHandler::decodeClipboardItems(
    const std::vector<ClipboardItem>& items) {
    ReceivedClip clip;
    // The last text and the last picture that decodes are kept: walked from the last, an
    // earlier picture's pixels are taken only when every later one failed.
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        if (!it->isImage) {
            // For text A, picture P, text B the walk meets B, P, A: B is kept, P is decoded and A
            // is passed over.
            if (!clip.text) clip.text = it->value;
            continue;
        }
        if (clip.image) {
            // Not kept, so not read; gone as a read picture's file is (a directory, which no
            // read takes, stays).
            if (!pf::FileUtil::isDirectory(it->value)) pf::FileUtil::removeItem(it->value);
            continue;
        }
        const auto bytes = pf::FileUtil::readFile(it->value);
        // A file that cannot be read is left in place, and an earlier picture gets its turn.
        if (!bytes) continue;
        // Removed before the checks below, so a refused or undecodable picture leaves no file
        // behind either.
        pf::FileUtil::removeItem(it->value);
        // A picture past a screen's pixels is refused from its header: one of 7,680 a side
        // would otherwise take 225 MiB for a moment.
        if (const auto size = pf::Image::pixelSizeOf(*bytes);
            size && size->width * size->height > static_cast<double>(kMaxClipboardPicturePixels)) {
            pf::logf(LogLevel::Warning, "Clipboard picture of %.0fx%.0f pixels not kept", size->width, size->height);
            continue;
        }
        // Null if the bytes do not decode; the walk then goes on to an earlier picture.
        clip.image = pf::Image::fromData(*bytes, 1.0, kMaxClipboardPictureSide);
    }
    // Encoded here on the clipboard queue, so that the main thread only has to hand the bytes
    // over.
    if (clip.image) clip.png = clip.image->pngData();
    return clip;
}

void CorvaneProtocolHandler::applyClipboardChange(const ReceivedClip& clip) {
    std::int64_t textLength = 0;
    if (clip.text) {
        general()->setString(*clip.text);
        // The same measure gatherClipboard takes. A received "hello" stores 5, and a later
        // gathering that finds 5 units does not send the text back.
        textLength = static_cast<std::int64_t>(pf::utf16Length(*clip.text));
    }
    auto defaults = pf::UserDefaults::standardUserDefaults();
    defaults.setInteger(textLength, kClipboardTextLengthKey);
    defaults.setInteger(0, kClipboardImageLengthKey);
    clipboardTypeID_ = Kind::Text;

    // A picture takes precedence: text that came with it is on the pasteboard already but gets no
    // offer of its own.
    if (clip.image) {
        lastClipImage_ = clip.image;
        if (clipboardAlertOn_) {
            clipboardTypeID_ = Kind::Image;
            showClipboardAlert({std::string(), kImageAlertMessage, clip.image});
        } else {
            animateMessage(kImageClipStatus);
        }
        storeClipboardImage(clip);
    } else if (clip.text) {
        offerClipboardText(*clip.text);
    }
}

void CorvaneProtocolHandler::offerClipboardText(const std::string& text) {
    // With alerts off the text is not classified; it counts as plain text and only the status
    // message shows.
    const Kind kind = clipboardAlertOn_ ? ClipboardText::classify(text) : Kind::Text;
    const char* title = nullptr;
    const char* format = nullptr;
    switch (kind) {
        case Kind::PhoneNumber: title = kPhoneAlertTitle, format = kPhoneAlertMessage; break;
        case Kind::WebAddress: title = kWebAlertTitle, format = kWebAlertMessage; break;
        case Kind::PostalAddress: title = kAddressAlertTitle, format = kAddressAlertMessage; break;
        case Kind::Text:
        // Both cases return, so title and format are set whenever the code after the switch runs.
        case Kind::Image: animateMessage(kTextClipStatus); return;
    }
    clipboardTypeID_ = kind;
    const std::string shown(ClipboardText::trimSpaces(text));
    if (clipboardAlertIsShowing_) return;  // the open alert keeps what it offers
    // Kept apart from clipboardTypeID_, which later updates overwrite while the alert is open.
    // handleClipboardType acts on this pair, so the answer applies to the text the user was shown.
    offeredKind_ = kind;
    offeredText_ = std::string(pf::trimWhitespace(text));
    showClipboardAlert({title, pf::formatC(format, shown.c_str()), nullptr});
}

void CorvaneProtocolHandler::storeClipboardImage(const ReceivedClip& clip) const {
    // Without PNG bytes the pasteboard is left as it is.
    if (!clip.png.empty()) general()->setImageData(clip.png, pf::Pasteboard::kTypePNG);
}

void CorvaneProtocolHandler::showClipboardAlert(const ClipboardAlert& alert) {
    // One clipboard alert at a time, of either sort; the two answer handlers clear the flag.
    if (clipboardAlertIsShowing_) return;
    if (alert.image) {
        const auto windows = pf::Application::shared().windows();
        auto card = makeImageAlert_ ? makeImageAlert_() : nullptr;
        // Returns before the flag is set, so a failed attempt does not block later alerts.
        if (!card || windows.empty()) {
            pf::logf(LogLevel::Warning, "No image alert to offer the clipboard picture");
            return;
        }
        card->setDelegate(clipboardResponder());
        // What OK will save; a later update may change lastClipImage_ but not this while the card
        // is open.
        offeredImage_ = alert.image;
        card->setImage(alert.image, alert.message);
        windows.back()->addSubview(card->cardView());
        // Ownership moves last, as the card is still used above; the member keeps it until
        // didCloseAlertImageViewWithOK.
        alertImageViewViewController_ = std::move(card);
    } else {
        auto view = std::make_shared<pf::AlertView>(alert.title, alert.message, clipboardResponder(),
                                                    kClipboardAlertNo, std::vector<std::string>{kClipboardAlertYes});
        view->setTag(kClipboardAlertTag);
        view->show();
    }
    clipboardAlertIsShowing_ = true;
}

void CorvaneProtocolHandler::handleClipboardType(bool accepted) {
    // Cleared before the answer is looked at, so a refusal also lets the next alert appear.
    clipboardAlertIsShowing_ = false;
    if (!accepted) return;
    std::optional<std::string> url;
    switch (offeredKind_) {
        case Kind::PhoneNumber: url = ClipboardText::phoneURL(offeredText_); break;
        case Kind::WebAddress: url = ClipboardText::webURL(offeredText_); break;
        case Kind::PostalAddress: url = ClipboardText::mapsURL(offeredText_); break;
        case Kind::Text:
        case Kind::Image: break;
    }
    // Reached both for kinds that have no URL and for text from which none could be built.
    if (!url) {
        pf::logf(LogLevel::Warning, "Clipboard text gives no URL that is safe to open");
        return;
    }
    pf::UrlOpener::shared().openURL(*url);
}

void CorvaneProtocolHandler::didCloseAlertImageViewWithOK(bool ok) {
    if (ok) PhotoLibrary::saveImage(offeredImage_);
    // Released whatever the answer was, so the picture is not held after the card closes.
    offeredImage_.reset();
    if (alertImageViewViewController_) alertImageViewViewController_->cardView()->removeFromSuperview();
    alertImageViewViewController_.reset();
    clipboardAlertIsShowing_ = false;
}

// --- Sending -----------------------------------------------------------------------------------

void CorvaneProtocolHandler::sendClipboardChange2() {
    const auto defaults = pf::UserDefaults::standardUserDefaults();
    // Both lengths are read here and passed by value, so the queued work needs neither the
    // defaults nor the handler.
    const std::int64_t textLength = defaults.integerForKey(kClipboardTextLengthKey);
    const std::int64_t imageLength = defaults.integerForKey(kClipboardImageLengthKey);
    std::weak_ptr<ClipboardResponder> alive = clipboardResponder();
    runClipboardWork([textLength, imageLength, alive] {
        auto clip = std::make_shared<OutgoingClip>(gatherClipboard(textLength, imageLength));
        pf::DispatchQueue::main()->async([clip, alive] {
            if (const auto responder = alive.lock()) responder->handler().finishClipboardChange2(*clip);
        });
    });
}

CorvaneProtocolHandler::OutgoingClip CorvaneProtocolHandler::gatherClipboard(std::int64_t textLength,
                                                                             std::int64_t imageLength) {
    // Starting from the stored lengths means that a kind missing from the pasteboard keeps its old
    // length when the results are stored.
    OutgoingClip clip{{}, textLength, imageLength};
    const auto pasteboard = general();
    if (const auto text = pasteboard->string()) {
        clip.textLength = static_cast<std::int64_t>(pf::utf16Length(*text));
        if (clip.textLength != textLength) {
            clip.items = std::string(kClipboardItemText) + RecordFormat::kListFieldSeparator + *text;
        }
    }
    const auto bytes = pasteboard->imageData();
    const auto image = bytes ? pf::Image::fromData(*bytes) : nullptr;
    if (image) {
        const auto size = image->size();
        // A picture of 1200 by 800 gives 2000, which is compared with the stored sum.
        clip.imageLength = static_cast<std::int64_t>(size.width + size.height);
        if (clip.imageLength != imageLength) {
            // The separator goes in only when a text item came first.
            if (!clip.items.empty()) clip.items += RecordFormat::kListItemSeparator;
            // Outgoing pictures travel inside the list as base64 JPEG, whereas an incoming picture
            // item carries a file name.
            clip.items += std::string(kClipboardItemImage) + RecordFormat::kListFieldSeparator +
                          Utils::base64StringFromData(image->jpegData(kClipboardJpegQuality), 0);
        }
    }
    return clip;
}

void CorvaneProtocolHandler::finishClipboardChange2(const OutgoingClip& clip) {
    if (clip.items.empty()) return;
    send(CommandRecord(CommandWords::kClipboardUpdate, clip.items.size()).text(clip.items));
    auto defaults = pf::UserDefaults::standardUserDefaults();
    // Stored only when something was sent, so the next gathering compares against what the
    // computer was last given.
    defaults.setInteger(clip.textLength, kClipboardTextLengthKey);
    defaults.setInteger(clip.imageLength, kClipboardImageLengthKey);
}

} // namespace trevlin
