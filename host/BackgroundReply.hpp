#pragma once
// Work on the global background pool, then a reply on the main queue to a
// plugin held weakly.
//
//   host::runThenReply(weakSelf<PGFile>(),
//                      [path] { return digestOf(path); },              // background: values only
//                      [cb](PGFile& self, std::string digest) { ... });  // main queue, if alive
//
// `work` runs on a pool thread and returns its result by value; it must not
// touch plugin or host state (take what it needs by value). `reply(P&, Result)`
// (or `reply(P&)` when `work` returns nothing) runs on the main queue only if
// the plugin is still alive then.
#include <memory>
#include <type_traits>
#include <utility>

#include "platform/MainLoop.hpp"

namespace host {

template <class P, class Work, class Reply>
void runThenReply(std::weak_ptr<P> weak, Work work, Reply reply) {
    using Result = std::invoke_result_t<Work&>;
    // Held through shared pointers: the queues take copyable tasks, and the
    // work's result or the captures may be move-only.
    auto job = std::make_shared<Work>(std::move(work));
    auto answer = std::make_shared<Reply>(std::move(reply));
    platform::MainLoop::shared().runInBackground([weak = std::move(weak), job, answer]() mutable {
        if constexpr (std::is_void_v<Result>) {
            (*job)();
            job.reset();
            platform::postToMain([weak = std::move(weak), answer = std::move(answer)] {
                if (auto self = weak.lock()) (*answer)(*self);
            });
        } else {
            auto result = std::make_shared<Result>((*job)());
            job.reset();
            platform::postToMain([weak = std::move(weak), answer = std::move(answer), result = std::move(result)] {
                if (auto self = weak.lock()) (*answer)(*self, std::move(*result));
            });
        }
    });
}

}  // namespace host
