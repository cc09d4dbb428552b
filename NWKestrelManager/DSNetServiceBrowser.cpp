/*
 * Browses for services of one type in one domain and hands each appearance or disappearance to the
 * delegate as a new DSNetService. Replies arrive on the main run loop through weak handlers, so a
 * running browse does not keep the browser alive.
 */
#include "NWKestrelManager/DSNetServiceBrowser.h"

#include "platform/dispatch/RunLoop.h"
#include "platform/dnssd/DnsSdBrowser.h"
#include "platform/values/Log.h"

namespace kestrel {

std::shared_ptr<DSNetServiceBrowser> DSNetServiceBrowser::create(std::string domain, std::string type) {
    return std::make_shared<DSNetServiceBrowser>(Key{}, std::move(domain), std::move(type));
}

DSNetServiceBrowser::DSNetServiceBrowser(Key, std::string domain, std::string type)
    : domain_(std::move(domain)), type_(std::move(type)) {}

void DSNetServiceBrowser::startBrowse() {
    stop();
    std::weak_ptr<DSNetServiceBrowser> weak = weak_from_this();
    pf::DnsSdBrowser::Handlers handlers{
        [weak](const pf::DnsSdService& found, bool) {
            if (auto self = weak.lock()) self->browseReply(true, found);
        },
        [weak](const pf::DnsSdService& gone, bool) {
            if (auto self = weak.lock()) self->browseReply(false, gone);
        },
        [weak](const pf::Error& error) {
            // Logged before the lock, so the error is recorded even when the browser is already
            // gone.
            pf::logf(pf::LogLevel::Error, "ServiceBrowseReply got an error! %lld", static_cast<long long>(error.code()));
            if (auto self = weak.lock()) self->stop();
        },
    };
    serviceBrowser_ = std::make_unique<DSNetServiceController>(pf::DnsSdBrowser::start(
        type_, domain_, std::move(handlers), pf::RunLoop::main(), pf::kDnsSdFlagIncludePeerToPeer));
}

// A removal carries a different object from the one announced earlier, so a delegate has to match
// them with operator==, not by pointer. Without a delegate the reply is dropped.
void DSNetServiceBrowser::browseReply(bool added, const pf::DnsSdService& found) {
    auto service = DSNetService::create(found.domain, found.type, found.name, found.interfaceIndex);
    auto d = delegate();
    if (!d) return;
    if (added) d->joypadServiceBrowserDidAddService(*this, service);
    else d->joypadServiceBrowserDidRemoveService(*this, service);
}

} // namespace kestrel
