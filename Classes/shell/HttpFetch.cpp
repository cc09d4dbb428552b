/*
 * Collects an answer that arrives in pieces into one record shared by the request's handlers, then
 * passes it to the caller's completion.
 */
#include "Classes/shell/HttpFetch.h"

#include <memory>

namespace trevlin {

std::shared_ptr<pf::HttpTask> fetchWhole(pf::HttpClient& client, pf::HttpRequest request, pf::Executor executor,
                                         FetchCompletion completion) {
    // The handlers run one at a time on the executor, so the gathered answer needs no lock.
    struct Gathered {
        pf::HttpResponse response;
        FetchCompletion completion;
    };
    auto gathered = std::make_shared<Gathered>();
    gathered->completion = std::move(completion);
    pf::HttpHandlers handlers;
    // Replaces the whole response, body included, so it has to run before the first chunk is
    // appended.
    handlers.onResponse = [gathered](const pf::HttpResponse& response) { gathered->response = response; };
    handlers.onData = [gathered](const pf::Data& chunk) {
        gathered->response.body.insert(gathered->response.body.end(), chunk.begin(), chunk.end());
    };
    // Moves the body out instead of copying it, which leaves the record spent.
    handlers.onFinish = [gathered] { gathered->completion(std::move(gathered->response)); };
    // Any part of the body already gathered is dropped.
    handlers.onFailure = [gathered](const pf::Error&) { gathered->completion(std::nullopt); };
    return client.start(std::move(request), std::move(executor), std::move(handlers));
}

} // namespace trevlin
