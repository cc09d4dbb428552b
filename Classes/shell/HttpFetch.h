#pragma once
// Gathers the whole answer of an asynchronous request on pf::HttpClient and hands it over
// once, through the caller's executor: the answer with its body, or nothing when the
// request failed (refused, timed out, over its size cap, broken). Non-2xx statuses are
// answers; the caller judges them. The task answered may stop it: nothing is handed over then.

#include <functional>
#include <memory>
#include <optional>

#include "platform/dispatch/Executor.h"
#include "platform/http/HttpClient.h"

namespace trevlin {

using FetchCompletion = std::function<void(std::optional<pf::HttpResponse>)>;

std::shared_ptr<pf::HttpTask> fetchWhole(pf::HttpClient& client, pf::HttpRequest request, pf::Executor executor,
                                         FetchCompletion completion);

} // namespace trevlin
