#include "platform/http/HttpClient.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <pthread.h>

#include "platform/crashtime/ThreadStart.h"
#include "platform/storage/Directories.h"
#include "platform/storage/FileUtil.h"
#include "platform/http/CurlLibrary.h"
#include "platform/http/HttpTransfer.h"

namespace pf {

void HttpTask::cancel() { transfer_->cancel(); }

// The engine thread and what it shares with callers. Kept in a shared_ptr so that a late
// cancel() from a task can still wake it safely while the client goes away. The thread
// starts with the first request, and loads libcurl then: a client made early starts no
// thread and maps nothing until something is sent.
struct HttpClient::Engine {
    ~Engine() {
        if (CURLM* made = multi.load()) CurlLibrary::loaded().multi_cleanup(made);
    }

    void start() {
        std::call_once(started, [this] {
            thread = std::thread([this] {
                threadDidStart();
                engineOfThisThread = this;
                run();
            });
        });
    }
    // Stops the thread if it started; after this none starts. Every request still under
    // way, held back or not yet seen by the thread ends as abandoned.
    void finish() {
        stop();
        std::call_once(started, [] {});
        if (thread.joinable()) thread.join();
        std::vector<std::shared_ptr<HttpTransfer>> unseen;
        std::vector<std::shared_ptr<HttpTransfer>> waiting;
        {
            std::lock_guard lock(mutex);
            unseen.swap(incoming);
            waiting.swap(held);
        }
        for (auto& transfer : unseen) {
            transfer->abandon();
            ended();
        }
        for (auto& transfer : waiting) transfer->abandon();
    }

    void submit(std::shared_ptr<HttpTransfer> transfer) {
        start();
        bool taken = false;
        {
            std::lock_guard lock(mutex);
            if (!stopping) {
                incoming.push_back(transfer);
                ++unfinished;
                taken = true;
            }
        }
        if (!taken) return transfer->abandon();
        wake();
    }
    // A submitted transfer ended, whichever way.
    void ended() {
        std::lock_guard lock(mutex);
        if (--unfinished == 0) idle.notify_all();
    }
    bool awaitIdle(std::chrono::steady_clock::duration limit) {
        std::unique_lock lock(mutex);
        return idle.wait_for(lock, limit, [&] { return unfinished == 0; });
    }
    void stop() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake();
    }
    // Before the multi handle exists the engine has not yet looked at `incoming`; without
    // curl it waits on `changed` instead.
    // Holds the request back while a hold lasts; else sets it up and hands it to the thread.
    void launch(std::shared_ptr<HttpTransfer> transfer) {
        {
            std::lock_guard lock(mutex);
            if (holds > 0 && !stopping) {
                held.push_back(std::move(transfer));
                return;
            }
        }
        Error refused;
        if (!transfer->prepare(&refused)) return transfer->fail(refused);
        submit(std::move(transfer));
    }
    void hold() {
        std::lock_guard lock(mutex);
        ++holds;
    }
    void release() {
        std::vector<std::shared_ptr<HttpTransfer>> waiting;
        {
            std::lock_guard lock(mutex);
            if (--holds > 0) return;
            waiting.swap(held);
        }
        for (auto& transfer : waiting) {
            if (!transfer->cancelled()) launch(std::move(transfer));
        }
    }
    void wake() {
        if (CURLM* made = multi.load()) {
            CurlLibrary::loaded().multi_wakeup(made);
        } else {
            std::lock_guard lock(mutex);
            changed.notify_all();
        }
    }
    void run();
    // Without libcurl every request fails, until the client goes.
    void refuseAll();
    std::vector<std::shared_ptr<HttpTransfer>> takeIncoming(bool& stop);
    // False when the client went before any request came.
    bool awaitFirstRequest();

    std::atomic<CURLM*> multi{nullptr};
    std::once_flag started;
    std::thread thread;  // set once, under `started`
    static thread_local const Engine* engineOfThisThread;

    mutable std::mutex anchorMutex;
    std::string anchorFile;

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<HttpTransfer>> incoming;
    int holds = 0;
    std::vector<std::shared_ptr<HttpTransfer>> held;  // not yet set up
    int unfinished = 0;  // submitted and not yet ended
    std::condition_variable idle;
    bool stopping = false;
};

thread_local const HttpClient::Engine* HttpClient::Engine::engineOfThisThread = nullptr;

std::vector<std::shared_ptr<HttpTransfer>> HttpClient::Engine::takeIncoming(bool& stop) {
    std::lock_guard lock(mutex);
    stop = stopping;
    return std::exchange(incoming, {});
}

bool HttpClient::Engine::awaitFirstRequest() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return stopping || !incoming.empty(); });
    return !stopping;
}

void HttpClient::Engine::refuseAll() {
    const Error unavailable(kErrorDomain, CURLE_FAILED_INIT,
                            {{Error::kLocalizedDescriptionKey, "libcurl could not be loaded"}});
    for (;;) {
        std::vector<std::shared_ptr<HttpTransfer>> fresh;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return stopping || !incoming.empty(); });
            if (stopping) return;
            fresh.swap(incoming);
        }
        for (auto& transfer : fresh) {
            transfer->fail(unavailable);
            ended();
        }
    }
}

void HttpClient::Engine::run() {
    using namespace std::chrono;
    pthread_setname_np(pthread_self(), "pf.http");
    if (!awaitFirstRequest()) return;
    const CurlLibrary* const curl = CurlLibrary::load();
    CURLM* const made = curl ? curl->multi_init() : nullptr;
    if (!made) return refuseAll();
    multi.store(made);

    std::map<CURL*, std::shared_ptr<HttpTransfer>> active;
    // The caller counts the transfer ended only once its last answer is posted: a wait for
    // idle then finds every answer on its loop.
    const auto drop = [&](std::map<CURL*, std::shared_ptr<HttpTransfer>>::iterator it) {
        curl->multi_remove_handle(made, it->first);
        return active.erase(it);
    };

    for (;;) {
        bool stop = false;
        auto fresh = takeIncoming(stop);
        if (stop) {
            for (auto& transfer : fresh) {
                transfer->abandon();
                ended();
            }
            break;
        }
        for (auto& transfer : fresh) {
            if (transfer->cancelled()) {
                ended();
                continue;
            }
            transfer->started(steady_clock::now());
            if (const CURLMcode rc = curl->multi_add_handle(made, transfer->handle()); rc != CURLM_OK) {
                transfer->fail(Error(kErrorDomain, CURLE_FAILED_INIT,
                                     {{Error::kLocalizedDescriptionKey, curl->multi_strerror(rc)}}));
                ended();
                continue;
            }
            active.emplace(transfer->handle(), std::move(transfer));
        }
        for (auto it = active.begin(); it != active.end();) {
            if (!it->second->cancelled()) {
                ++it;
                continue;
            }
            it = drop(it);
            ended();
        }

        int running = 0;
        curl->multi_perform(made, &running);
        int queued = 0;
        while (CURLMsg* message = curl->multi_info_read(made, &queued)) {
            if (message->msg != CURLMSG_DONE) continue;
            const auto it = active.find(message->easy_handle);
            if (it == active.end()) continue;
            const CURLcode result = message->data.result;
            auto transfer = it->second;
            drop(it);
            transfer->finished(result);
            ended();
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
                ended();
            } else {
                nextDeadline = std::min(nextDeadline, deadline);
                ++it;
            }
        }
        // curl_multi_poll also wakes for curl's own timers and for wake().
        const auto waitMs = duration_cast<milliseconds>(nextDeadline - now).count() + 1;
        curl->multi_poll(made, nullptr, 0, static_cast<int>(waitMs), nullptr);
    }
    for (auto it = active.begin(); it != active.end();) {
        auto transfer = it->second;
        it = drop(it);
        transfer->abandon();
        ended();
    }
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

HttpClient::HttpClient() : engine_(std::make_shared<Engine>()) {}

void HttpClient::setTrustAnchorFile(std::string path) {
    std::lock_guard lock(engine_->anchorMutex);
    engine_->anchorFile = std::move(path);
}

std::string HttpClient::trustAnchorFile() const {
    std::lock_guard lock(engine_->anchorMutex);
    return engine_->anchorFile;
}

HttpClient::~HttpClient() {
    engine_->finish();
}

std::optional<HttpResponse> HttpClient::send(const HttpRequest& request, Error* error) {
    if (Engine::engineOfThisThread == engine_.get()) {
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
    engine_->launch(std::make_shared<HttpTransfer>(request, [](std::function<void()> call) { call(); },
                                                   std::move(handlers), trustAnchorFile()));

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
    // Before the task is out, so that its cancel() never meets a wake being set.
    transfer->setWake([weak = std::weak_ptr<Engine>(engine_)] {
        if (auto engine = weak.lock()) engine->wake();
    });
    engine_->launch(std::move(transfer));
    return task;
}

bool HttpClient::finishRequests(std::chrono::steady_clock::duration limit) { return engine_->awaitIdle(limit); }

std::shared_ptr<void> HttpClient::holdRequests() {
    struct Hold {
        std::weak_ptr<Engine> engine;
        ~Hold() {
            if (auto alive = engine.lock()) alive->release();
        }
    };
    auto hold = std::make_shared<Hold>();
    engine_->hold();
    hold->engine = engine_;
    return hold;
}

} // namespace pf
