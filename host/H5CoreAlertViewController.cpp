/*
 * An alert carries its title, text, buttons and placement, and a simulated tap on it becomes a
 * queued delegate call. Both tap methods end in tapButtonAtIndex, which posts to the main loop, so
 * the delegate hears nothing until that loop runs.
 */
#include "host/H5CoreAlertViewController.hpp"

#include "platform/MainLoop.hpp"
#include "platform/UIApplication.hpp"

std::shared_ptr<H5CoreAlertViewController> H5CoreAlertViewController::initWithTitle(std::string title,
                                                                                    std::string content,
                                                                                    std::vector<std::string> buttons,
                                                                                    long long verticalAlign) {
    auto c = std::make_shared<H5CoreAlertViewController>();
    c->title_ = std::move(title);
    c->content_ = std::move(content);
    c->buttons_ = std::move(buttons);
    c->verticalAlign_ = verticalAlign;
    return c;
}

std::shared_ptr<H5CoreAlertViewController> H5CoreAlertViewController::presented() {
    auto window = platform::UIApplication::shared().keyWindow();
    if (!window) return nullptr;
    std::shared_ptr<H5CoreAlertViewController> found;
    // Each match replaces the one before, so the last alert along the chain wins.
    for (const auto& current : platform::presentationChainThroughNavigation(window->rootViewController()))
        if (auto c = std::dynamic_pointer_cast<H5CoreAlertViewController>(current->presentedViewController())) found = c;
    return found;
}

bool H5CoreAlertViewController::tapButtonAtIndex(long long index) {
    if (index < 0 || index >= static_cast<long long>(buttons_.size())) return false;
    // The queued task owns the alert, which therefore outlives a dismissal in between. The
    // delegate is looked up only when the task runs: if it has gone by then, the tap is dropped
    // although true was returned.
    auto self = std::static_pointer_cast<H5CoreAlertViewController>(shared_from_this());
    platform::MainLoop::shared().async([self, index] {
        if (auto d = self->delegate.lock()) d->alertViewController(*self, index);
    });
    return true;
}

bool H5CoreAlertViewController::tapButton(const std::string& title) {
    // Of two buttons with the same title, the first is tapped.
    for (std::size_t i = 0; i < buttons_.size(); ++i)
        if (buttons_[i] == title) return tapButtonAtIndex(static_cast<long long>(i));
    return false;
}
