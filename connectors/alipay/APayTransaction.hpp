#pragma once
// One payment or authorisation, from the call that begins it to its one
// answer. Everything that belongs to it lives here: its number, type and
// callback; its order, scheme and link; the parameters of its single 4011
// replay; the end code of the gateway reply acted on for it; whether it has
// left the application; its became-active observer; whether it showed the
// gateway's loading view; its cashier opening and the receiver of that
// cashier's close.
//
// It ends exactly once: delivered, or replaced by a newer one. Every road
// that answers later from inside the application (an open's completion, a
// gateway reply, the render check, the cashier's close) holds a handle to
// its own transaction and does nothing once that transaction has ended. The
// wallet's answer holds none: it reaches the pending transaction only when
// the order it names, if any, is that transaction's trade number. Main
// thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "connectors/alipay/webcashier/MQPWebService.hpp"
#include "platform/NotificationCenter.hpp"

namespace alipay {

using ResultCallback = std::function<void(const nlohmann::json& result)>;

struct APayTransaction : std::enable_shared_from_this<APayTransaction> {
    enum class State {
        Pending,
        // A newer transaction is taking its place: a cashier close already
        // under way may still answer it.
        Replacing,
        Delivered,
        Replaced,
    };

    // The parameters a payment started by universal link is made again with
    // when the wallet answers 4011, and how often that was done.
    struct Replay {
        std::string order, scheme, universalLink;
        ResultCallback callback;
        std::int64_t time = 0;
    };

    // A new pending transaction with the next number.
    static std::shared_ptr<APayTransaction> begin(const std::string& type, ResultCallback callback);

    bool pending() const { return state == State::Pending || state == State::Replacing; }
    bool ended() const { return !pending(); }

    // Marks the gateway's loading view as shown for this transaction (one
    // per application: the latest request that showed it owns it).
    void showedLoadingView();
    // Takes the loading view down when this transaction was the last to
    // show it.
    void takeDownLoadingView();
    // Stops observing the application becoming active.
    void removeBecameActiveObserver();

    std::uint64_t number = 0;
    std::string type;
    ResultCallback callback;
    std::string order, scheme, universalLink;
    // The order's trade number, kept to the end: the wallet's answer names it.
    std::optional<std::string> tradeNumber;
    std::optional<Replay> replay;
    std::string endCode;
    bool leftApplication = false;
    std::optional<platform::NotificationCenter::Token> becameActiveObserver;
    bool showedLoading = false;
    MQPWebOpening cashierOpening = 0;
    ResultCallback cashierReceiver;
    State state = State::Pending;
};

}  // namespace alipay
