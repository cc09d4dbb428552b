#pragma once
// Internal to HttpClient: one request on its curl easy handle, with the state its curl
// callbacks build up and the events it hands to the caller's executor.
//
// Created on the caller's thread; prepare() builds the handle. From then on everything but
// cancel() and cancelled() runs on the client's engine thread, which owns the handle.
// Events are wrapped so that each checks the cancel flag when it runs on the executor.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <curl/curl.h>

#include "platform/values/Error.h"
#include "platform/dispatch/Executor.h"
#include "platform/http/HttpRequest.h"
#include "platform/http/HttpResponse.h"
#include "platform/http/HttpTask.h"

namespace pf {

class HttpTransfer final : public std::enable_shared_from_this<HttpTransfer> {
public:
    using SteadyTime = std::chrono::steady_clock::time_point;

    // `trustAnchorFile`: the PEM file of the only anchors accepted; empty: the system's.
    HttpTransfer(HttpRequest request, Executor executor, HttpHandlers handlers, std::string trustAnchorFile);
    ~HttpTransfer();
    HttpTransfer(const HttpTransfer&) = delete;
    HttpTransfer& operator=(const HttpTransfer&) = delete;

    // Checks the request and sets up the easy handle; false (with `error`) for a request
    // that must not be sent. Nothing touches the network here.
    bool prepare(Error* error);
    CURL* handle() const { return easy_; }

    // `wake` is called by cancel() so that the engine notices; set before the engine sees
    // the transfer.
    void setWake(std::function<void()> wake) { wake_ = std::move(wake); }
    void cancel();
    bool cancelled() const { return cancelled_.load(); }

    // Engine thread. Starts the idle clock.
    void started(SteadyTime now);
    // When the idle time-out will expire.
    SteadyTime idleDeadline() const;
    // Ends the transfer from curl's result.
    void finished(CURLcode result);
    void timedOut();
    // Ends it with `error` (also used before the engine saw it).
    void fail(const Error& error);
    // Ends it, unless it ended or was cancelled, because the client went before its answer.
    // On the engine thread, or on the client's once no other thread can have touched it.
    void abandon();

private:
    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t onWrite(char* data, std::size_t size, std::size_t count, void* self);
    static int onProgress(void* self, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow);
    static int onPrerequest(void* self, char* primaryIp, char* localIp, int primaryPort, int localPort);

    void headerLine(std::string_view line);
    // At the end of an answer's header fields: whether curl may follow it.
    bool redirectAllowed() const;
    // At the end of an answer's header fields: whether a new answer's status line may come
    // next (after an interim answer, or a redirect curl follows).
    bool anotherAnswerFollows() const;
    // At the end of an answer's header fields: why it cannot be read, or null.
    const char* malformedHead() const;
    bool bodyBytes(const char* data, std::size_t length);
    void emitResponse();
    void post(std::function<void()> call);
    Error curlError(CURLcode code, const std::string& detail) const;

    const HttpRequest request_;
    const Executor executor_;
    const HttpHandlers handlers_;
    const std::string trustAnchorFile_;
    std::function<void()> wake_;
    std::atomic<bool> cancelled_{false};

    CURL* easy_ = nullptr;
    curl_slist* headerList_ = nullptr;
    char errorBuffer_[CURL_ERROR_SIZE] = {};

    // Engine thread only.
    HttpHeaders headers_;
    bool responseSent_ = false;
    bool ended_ = false;
    bool capExceeded_ = false;
    bool cutAtCap_ = false;  // the body reached the cap of a request that cuts there
    bool atBlockStart_ = true;  // the next header line may open an answer's block
    bool blockEnded_ = false;   // a block's blank line came and no status line since
    bool redirectRefused_ = false;
    bool headCut_ = false;  // the connection closed within an answer's header fields
    const char* malformed_ = nullptr;  // why the answer cannot be read
    std::string lastField_;  // of this block, for a folded line after it
    std::size_t received_ = 0;
    curl_off_t lastDownloaded_ = 0;
    curl_off_t lastUploaded_ = 0;
    SteadyTime lastActivity_;
};

} // namespace pf
