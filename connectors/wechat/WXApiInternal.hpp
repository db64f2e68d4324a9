#pragma once
// Shared by the WXApi source files only.
#include <functional>
#include <string>

#include "connectors/wechat/WXApi.hpp"
#include "connectors/wechat/WXSupport.hpp"

namespace wechat::detail {

// Runs `task` on the main queue after 0.1 s of the main loop's clock and keeps
// its timer id until it ran, so that the next send can cancel it; `dropped`
// runs in its place when it is cancelled.
void runDelayed(std::function<void()> task, std::function<void()> dropped = nullptr);
// Cancels every delayed run that has not run yet, then runs what each of them
// leaves to do when dropped (unless `quietly`).
void cancelDelayedRuns(bool quietly = false);
std::size_t delayedRunCount();

// The user's pasteboard text may be read (below iOS 16 only).
bool canReadUserPasteboard();

// After a send that wrote the pasteboard completed NO: the entry is read once
// and dropped, so the user's earlier text comes back and nothing is left for
// a launch that never happened.
void dropPasteboardEntry(const WXString& appID);

// The answer URL's query parameters, as strings.
WXDict answerParams(const std::string& url);
// Offers the URL to the handlers of answers carried in the URL, in order;
// true when one took it.
bool offerToHandlerChain(const std::string& url, const WXDict& params, const std::shared_ptr<WXApiDelegate>& delegate);

}  // namespace wechat::detail
