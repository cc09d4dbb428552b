/*
 * Fetches pages over HTTP, takes the title from the collected body and reports progress to the
 * delegate. Requests and link taps meet in navigate(), while a given HTML string skips the network
 * but ends in the same finish(). Each load or stop advances a shared counter, and a late callback
 * acts only if the number it captured is still the current one.
 */
#include "platform/ui/WebView.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Executor.h"
#include "platform/http/HttpClient.h"
#include "platform/http/HttpTask.h"

namespace pf {

namespace {

// The character is taken as unsigned because tolower is undefined for negative values other than
// EOF.
std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The ampersand entity comes last so that text is decoded only once: "&amp;lt;" becomes "&lt;",
// not "<".
std::string decodeEntities(std::string text) {
    static const std::pair<const char*, const char*> kEntities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto& [entity, plain] : kEntities) {
        const std::string from = entity;
        // Each replacement is one character long, so at + 1 resumes just after it.
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + 1)) {
            text.replace(at, from.size(), plain);
        }
    }
    return text;
}

} // namespace

WebView::WebView(Rect frame) : View(frame) {}

WebView::~WebView() { stopLoading(); }

std::optional<std::string> WebView::titleOfHTML(const std::string& html) {
    // Lowering keeps the length, so positions found here also fit the original, from which the
    // title is cut with its case intact.
    const std::string lower = lowered(html);
    const auto open = lower.find("<title");
    if (open == std::string::npos) return std::nullopt;
    const auto start = lower.find('>', open);
    if (start == std::string::npos) return std::nullopt;
    const auto end = lower.find("</title", start);
    if (end == std::string::npos) return std::nullopt;
    std::string title = html.substr(start + 1, end - start - 1);
    const auto first = title.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::nullopt;
    // For "  Hi " the first kept position is 2 and the last is 3, which gives a length of 2.
    title = title.substr(first, title.find_last_not_of(" \t\r\n") - first + 1);
    return decodeEntities(std::move(title));
}

void WebView::loadRequest(HttpRequest request) { navigate(std::move(request), WebViewNavigationType::Other); }

void WebView::clickLink(const std::string& url) { navigate(HttpRequest(url), WebViewNavigationType::LinkClicked); }

void WebView::navigate(HttpRequest request, WebViewNavigationType type) {
    requests_.push_back(request);
    // Asked before stopLoading(), so a refusal leaves the present page and any load under way
    // untouched.
    if (auto d = delegate(); d && !d->webViewShouldStartLoadWithRequest(*this, request, type)) return;
    stopLoading();
    currentURL_ = request.url;
    title_.reset();
    request.maxResponseBytes = kMaxPageBytes;
    const int generation = ++*generation_;
    const std::weak_ptr<WebView> weak = sharedAs<WebView>();
    // The view owns the counter, so this token expires with it; holding both weakly keeps a
    // pending transfer from prolonging the view's life.
    const std::weak_ptr<int> token = generation_;
    auto body = std::make_shared<std::string>();
    // A handler queued before a newer load or a stop must not report the old page.
    const auto current = [weak, token, generation]() -> std::shared_ptr<WebView> {
        const auto alive = token.lock();
        return alive && *alive == generation ? weak.lock() : nullptr;
    };
    HttpHandlers handlers;
    handlers.onData = [body](const Data& chunk) { body->append(chunk.begin(), chunk.end()); };
    handlers.onFinish = [current, body] {
        if (auto self = current()) self->finish(titleOfHTML(*body));
    };
    handlers.onFailure = [current](const Error& error) {
        if (auto self = current()) self->fail(error);
    };
    // task_ is set before the delegate hears of the start, so isLoading() is already true there.
    task_ = HttpClient::shared().start(std::move(request), executorFor(DispatchQueue::main()), std::move(handlers));
    if (auto d = delegate()) d->webViewDidStartLoad(*this);
}

void WebView::loadHTMLString(const std::string& html, const std::string& baseURL) {
    stopLoading();
    currentURL_ = baseURL;
    title_.reset();
    const int generation = ++*generation_;
    const std::weak_ptr<WebView> weak = sharedAs<WebView>();
    const std::weak_ptr<int> token = generation_;
    // The number was captured above, so if the delegate stops or starts another load here, the
    // finish queued below is dropped.
    if (auto d = delegate()) d->webViewDidStartLoad(*this);
    // As a fetched page, the load ends later, on the main queue.
    DispatchQueue::main()->async([weak, token, generation, title = titleOfHTML(html)] {
        const auto alive = token.lock();
        auto self = weak.lock();
        if (alive && *alive == generation && self) self->finish(title);
    });
}

void WebView::stopLoading() {
    // Advanced even without a task, since a pending loadHTMLString() has none and can only be
    // stopped this way.
    ++*generation_;
    if (task_) std::exchange(task_, nullptr)->cancel();
}

void WebView::finish(std::optional<std::string> title) {
    // Cleared before the delegate is told, so a new load started from that callback keeps its own
    // task.
    task_.reset();
    title_ = std::move(title);
    if (auto d = delegate()) d->webViewDidFinishLoad(*this);
}

void WebView::fail(const Error& error) {
    task_.reset();
    if (auto d = delegate()) d->webViewDidFailLoadWithError(*this, error);
}

std::optional<std::string> WebView::stringByEvaluatingJavaScriptFromString(const std::string& script) const {
    // The match is exact; even a trailing semicolon yields nothing.
    if (script != kTitleScript) return std::nullopt;
    return title_;
}

} // namespace pf
