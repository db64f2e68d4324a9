/*
 * Hands out transactions with rising numbers, and gives back the two things one may hold outside
 * itself: the shared loading view and its notification observer. Both releases clear their own
 * mark first, so calling them again does nothing.
 */
#include "connectors/alipay/APayTransaction.hpp"

#include "connectors/alipay/webcashier/APayLoadView.hpp"
#include "platform/MainLoop.hpp"

namespace alipay {

namespace {
namespace transaction_detail {

std::uint64_t& lastNumber() {
    static std::uint64_t number = 0;
    return number;
}

// The transaction whose request showed the loading view last.
std::weak_ptr<APayTransaction>& loadingOwner() {
    static std::weak_ptr<APayTransaction> owner;
    return owner;
}

}  // namespace transaction_detail
}  // namespace

std::shared_ptr<APayTransaction> APayTransaction::begin(const std::string& type, ResultCallback callback) {
    auto transaction = std::make_shared<APayTransaction>();
    transaction->number = ++transaction_detail::lastNumber();
    transaction->type = type;
    transaction->callback = std::move(callback);
    return transaction;
}

void APayTransaction::showedLoadingView() {
    showedLoading = true;
    transaction_detail::loadingOwner() = weak_from_this();
}

void APayTransaction::takeDownLoadingView() {
    if (!showedLoading) return;
    showedLoading = false;
    auto& owner = transaction_detail::loadingOwner();
    // A later request may have taken the view over; this transaction then leaves it up for its new
    // owner.
    if (owner.lock().get() != this) return;
    owner.reset();
    APayLoadView::dismissLoading();
}

void APayTransaction::removeBecameActiveObserver() {
    if (!becameActiveObserver) return;
    auto token = *becameActiveObserver;
    becameActiveObserver.reset();
    // The removal is posted with a copy of the token, so it no longer needs this transaction
    // alive.
    platform::postToMain([token] { platform::NotificationCenter::defaultCenter().removeObserver(token); });
}

}  // namespace alipay
