#pragma once

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <memory>
#include <type_traits>
#include <utility>

namespace ombrix {

// Runs work once on a thread of Qt's global pool and gives its result as a
// future, which a window watches (QFutureWatcher) instead of waiting for it:
// for a single slow step of a window, such as reading a file, that would
// otherwise keep the window from answering. work must not throw; it runs
// after the caller has returned, so it holds nothing that may go away before
// it ends, or its owner waits for the future before letting it go.
template <typename Work>
QFuture<std::invoke_result_t<Work>> RunInBackground(Work work) {
    using Result = std::invoke_result_t<Work>;
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, work = std::move(work)]() mutable {
        promise->addResult(work());
        promise->finish();
    });
    return future;
}

}  // namespace ombrix
