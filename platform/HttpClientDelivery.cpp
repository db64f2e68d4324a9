// Where a transfer's callbacks run: on the main queue, on the caller's
// serial queue, or inline on the worker, never after a cancel or the last one.
#include "platform/HttpClientTransfer.hpp"

#include "platform/MainLoop.hpp"

namespace platform::httptransfer {

// Runs `fn` where callbacks are delivered and waits for it; skipped once
// the transfer is cancelled. The delivery lock is not held while waiting,
// so a cancel from the delivery queue never waits on this worker.
void Transfer::askSync(const std::function<void()>& fn) {
    auto guarded = [this, &fn] {
        if (!cancelled_) fn();
    };
    if (callbacks_.deliveryQueue) callbacks_.deliveryQueue->sync(guarded);
    else if (callbacks_.deliverOnMain) MainLoop::shared().syncOnMain(guarded);
    else guarded();
}

// Main queue, under the delivery lock: hands over what waits and lets a
// paused transfer go on.
void Transfer::flushPending() {
    std::vector<std::uint8_t> chunk;
    chunk.swap(spare_);
    {
        std::lock_guard lock(pendingMutex_);
        chunk.swap(pending_);
    }
    {
        std::lock_guard lock(multiMutex_);
        if (multi_) curl_multi_wakeup(multi_);
    }
    if (!chunk.empty()) callbacks_.onData(chunk.data(), chunk.size());
    chunk.clear();
    if (spare_.capacity() < chunk.capacity()) spare_.swap(chunk);
}

// `done`: the finished response, whose head stands in for the transfer's
// (by then released) handle and headers.
void Transfer::sendHeadOnce(const HttpResponse* done) {
    if (headSent_) return;
    headSent_ = true;
    if (!callbacks_.onResponse) return;
    HttpResponse head;
    if (done) {
        head.statusCode = done->statusCode;
        head.effectiveURL = done->effectiveURL;
        head.headers = done->headers;
        head.statusText = done->statusText;
    } else {
        fillHead(head);
        head.headers = headers_;
        head.statusText = statusText_;
    }
    deliver([head = std::move(head)](Transfer& self) { self.callbacks_.onResponse(head); });
}

// Runs `fn` where the caller asked for callbacks, unless cancelled by then.
void Transfer::deliver(std::function<void(Transfer&)> fn) {
    if (callbacks_.deliveryQueue) {
        callbacks_.deliveryQueue->async([self = shared_from_this(), fn = std::move(fn)] {
            std::lock_guard lock(self->deliverMutex_);
            if (!self->cancelled_ && !self->finished_) fn(*self);
        });
    } else if (callbacks_.deliverOnMain) {
        MainLoop::shared().async([self = shared_from_this(), fn = std::move(fn)] {
            std::lock_guard lock(self->deliverMutex_);
            if (!self->cancelled_ && !self->finished_) fn(*self);
        });
    } else {
        std::lock_guard lock(deliverMutex_);
        if (!cancelled_ && !finished_) fn(*this);
    }
}

void Transfer::finish(HttpResponse response) {
    const bool ok = response.errorCode == HttpResponse::ErrorCode::None;
    // A response without a body (or a failure before any) still gets its head first.
    if (ok) sendHeadOnce(&response);
    auto last = [response = std::move(response)](Transfer& self) {
        if (!self.cancelled_ && self.callbacks_.onComplete) self.callbacks_.onComplete(response);
        // Let go of whatever the callbacks hold; nothing is delivered after this.
        self.finished_ = true;
        HttpCallbacks released = std::move(self.callbacks_);
        self.callbacks_ = {};
    };
    if (auto queue = callbacks_.deliveryQueue) {
        queue->async([self = shared_from_this(), last = std::move(last)] {
            std::lock_guard lock(self->deliverMutex_);
            last(*self);
        });
    } else if (callbacks_.deliverOnMain) {
        MainLoop::shared().async([self = shared_from_this(), last = std::move(last)] {
            std::lock_guard lock(self->deliverMutex_);
            last(*self);
        });
    } else {
        std::lock_guard lock(deliverMutex_);
        last(*this);
    }
}

}  // namespace platform::httptransfer
