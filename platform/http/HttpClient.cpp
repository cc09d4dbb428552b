#include "platform/http/HttpClient.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>

#include "platform/crashtime/ThreadStart.h"
#include "platform/storage/Directories.h"
#include "platform/storage/FileUtil.h"
#include "platform/values/Exception.h"
#include "platform/http/HttpTransfer.h"

namespace pf {

void HttpTask::cancel() { transfer_->cancel(); }

// The engine thread and what it shares with callers. Kept in a shared_ptr so that a late
// cancel() from a task can still wake it safely while the client goes away.
struct HttpClient::Engine {
    Engine() {
        static std::once_flag globalInit;
        std::call_once(globalInit, [] {
            if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw Exception("HttpClient", "libcurl failed to initialise");
        });
        multi = curl_multi_init();
        if (!multi) throw Exception("HttpClient", "curl_multi_init failed");
    }
    ~Engine() { curl_multi_cleanup(multi); }

    void submit(std::shared_ptr<HttpTransfer> transfer) {
        {
            std::lock_guard lock(mutex);
            incoming.push_back(std::move(transfer));
        }
        wake();
    }
    void stop() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake();
    }
    void wake() { curl_multi_wakeup(multi); }
    void run();

    CURLM* multi = nullptr;
    std::thread thread;

    mutable std::mutex anchorMutex;
    std::string anchorFile;

    std::mutex mutex;
    std::vector<std::shared_ptr<HttpTransfer>> incoming;
    bool stopping = false;
};

void HttpClient::Engine::run() {
    using namespace std::chrono;
    pthread_setname_np(pthread_self(), "pf.http");
    std::map<CURL*, std::shared_ptr<HttpTransfer>> active;
    const auto drop = [&](std::map<CURL*, std::shared_ptr<HttpTransfer>>::iterator it) {
        curl_multi_remove_handle(multi, it->first);
        return active.erase(it);
    };

    for (;;) {
        std::vector<std::shared_ptr<HttpTransfer>> fresh;
        {
            std::lock_guard lock(mutex);
            if (stopping) break;
            fresh.swap(incoming);
        }
        for (auto& transfer : fresh) {
            if (transfer->cancelled()) continue;
            transfer->started(steady_clock::now());
            if (const CURLMcode rc = curl_multi_add_handle(multi, transfer->handle()); rc != CURLM_OK) {
                transfer->fail(Error(kErrorDomain, CURLE_FAILED_INIT,
                                     {{Error::kLocalizedDescriptionKey, curl_multi_strerror(rc)}}));
                continue;
            }
            active.emplace(transfer->handle(), std::move(transfer));
        }
        for (auto it = active.begin(); it != active.end();) {
            it = it->second->cancelled() ? drop(it) : std::next(it);
        }

        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE) continue;
            const auto it = active.find(message->easy_handle);
            if (it == active.end()) continue;
            const CURLcode result = message->data.result;
            auto transfer = it->second;
            drop(it);
            transfer->finished(result);
        }

        // Idle time-outs are ours: curl only knows limits on the whole transfer.
        const auto now = steady_clock::now();
        auto nextDeadline = now + seconds(10);
        for (auto it = active.begin(); it != active.end();) {
            const auto deadline = it->second->idleDeadline();
            if (deadline <= now) {
                auto transfer = it->second;
                it = drop(it);
                transfer->timedOut();
            } else {
                nextDeadline = std::min(nextDeadline, deadline);
                ++it;
            }
        }
        // curl_multi_poll also wakes for curl's own timers and for wake().
        const auto waitMs = duration_cast<milliseconds>(nextDeadline - now).count() + 1;
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(waitMs), nullptr);
    }
    for (auto it = active.begin(); it != active.end();) it = drop(it);
}

HttpClient& HttpClient::shared() {
    static HttpClient client;
    static std::once_flag installed;
    std::call_once(installed, [] {
        const std::string anchors = Directories::home() + "/Library/Preferences/" + kInstalledAnchorsFileName;
        if (FileUtil::fileExists(anchors)) client.setTrustAnchorFile(anchors);
    });
    return client;
}

HttpClient::HttpClient() : engine_(std::make_shared<Engine>()) {
    engine_->thread = std::thread([engine = engine_.get()] {
        threadDidStart();
        engine->run();
    });
}

void HttpClient::setTrustAnchorFile(std::string path) {
    std::lock_guard lock(engine_->anchorMutex);
    engine_->anchorFile = std::move(path);
}

std::string HttpClient::trustAnchorFile() const {
    std::lock_guard lock(engine_->anchorMutex);
    return engine_->anchorFile;
}

HttpClient::~HttpClient() {
    engine_->stop();
    engine_->thread.join();
}

std::optional<HttpResponse> HttpClient::send(const HttpRequest& request, Error* error) {
    if (std::this_thread::get_id() == engine_->thread.get_id()) {
        if (error) {
            *error = Error(kErrorDomain, CURLE_RECURSIVE_API_CALL,
                           {{Error::kLocalizedDescriptionKey, "synchronous request on the HTTP engine's own thread"}});
        }
        return std::nullopt;
    }

    struct Outcome {
        std::mutex mutex;
        std::condition_variable done;
        bool ended = false;
        HttpResponse response;  // filled on the engine thread before `ended` is set
        std::optional<Error> error;
    };
    auto outcome = std::make_shared<Outcome>();
    HttpHandlers handlers;
    handlers.onResponse = [outcome](const HttpResponse& response) { outcome->response = response; };
    handlers.onData = [outcome](const Data& chunk) {
        outcome->response.body.insert(outcome->response.body.end(), chunk.begin(), chunk.end());
    };
    handlers.onFinish = [outcome] {
        std::lock_guard lock(outcome->mutex);
        outcome->ended = true;
        outcome->done.notify_all();
    };
    handlers.onFailure = [outcome](const Error& failure) {
        std::lock_guard lock(outcome->mutex);
        outcome->error = failure;
        outcome->ended = true;
        outcome->done.notify_all();
    };
    // Events run right where the engine raises them; only this thread waits for them.
    auto transfer = std::make_shared<HttpTransfer>(request, [](std::function<void()> call) { call(); },
                                                   std::move(handlers), trustAnchorFile());
    Error refused;
    if (!transfer->prepare(&refused)) {
        if (error) *error = refused;
        return std::nullopt;
    }
    engine_->submit(transfer);

    std::unique_lock lock(outcome->mutex);
    outcome->done.wait(lock, [&] { return outcome->ended; });
    if (outcome->error) {
        if (error) *error = *outcome->error;
        return std::nullopt;
    }
    return std::move(outcome->response);
}

std::shared_ptr<HttpTask> HttpClient::start(HttpRequest request, Executor executor, HttpHandlers handlers) {
    auto transfer = std::make_shared<HttpTransfer>(std::move(request), std::move(executor), std::move(handlers),
                                                   trustAnchorFile());
    auto task = std::make_shared<HttpTask>(transfer);
    Error refused;
    if (!transfer->prepare(&refused)) {
        transfer->fail(refused);
        return task;
    }
    transfer->setWake([weak = std::weak_ptr<Engine>(engine_)] {
        if (auto engine = weak.lock()) engine->wake();
    });
    engine_->submit(std::move(transfer));
    return task;
}

} // namespace pf
