/*
 * Carries page requests to a share target and brings the target's reports back as page callbacks.
 * The target reports to the PGJSRequest it was handed; the request passes the report, with itself
 * as sender, to the PGShare that made it, where a fixed table picks the handler. Sends wait in
 * sendPeer_ for a main-loop step, and one pending authorisation sits in authorizeReq_. The
 * handlers check that the request is still held there, so a late or repeated report answers
 * nothing. PGShareControl is a second route: it answers an authorisation view's events and writes
 * the outcome into the same service.
 */
#include "plugins/commerce/share/PGShare.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "host/QVLocalizable.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "host/SLVStrings.hpp"

// ---- PGJSRequest ----------------------------------------------------------

std::shared_ptr<PGJSRequest> PGJSRequest::reqWithDelegate(const std::shared_ptr<PGShareResponder>& delegate,
                                                          const std::optional<std::string>& onSuccess,
                                                          const std::optional<std::string>& onFailure) {
    auto req = std::make_shared<PGJSRequest>();
    req->delegate_ = delegate;
    if (onSuccess) req->successAction_ = onSuccess;
    if (onFailure) req->failureAction_ = onFailure;
    return req;
}

// Translates the target's report into the delegate's message: for a queued send, "onSuccess:"
// arrives here and leaves as "sendSuccess:args:". Passing itself as sender is how the service
// tells its requests apart. shared_from_this() needs the request to be owned by a shared_ptr.
void PGJSRequest::onSuccess(const PGShareArg& arg) {
    auto d = delegate_.lock();
    if (!d || !successAction_ || !d->respondsToMessage(*successAction_)) return;
    d->performMessage(*successAction_, std::static_pointer_cast<PGJSRequest>(shared_from_this()), arg);
}

void PGJSRequest::onFailure(const PGShareArg& arg) {
    auto d = delegate_.lock();
    if (!d || !failureAction_ || !d->respondsToMessage(*failureAction_)) return;
    d->performMessage(*failureAction_, std::static_pointer_cast<PGJSRequest>(shared_from_this()), arg);
}

bool PGJSRequest::respondsToMessage(const std::string& name) const { return name == kOnSuccess || name == kOnFailure; }

bool PGJSRequest::performMessage(const std::string& name, const std::shared_ptr<PGJSRequest>&,
                                 const PGShareArg& arg) {
    if (name == kOnSuccess) {
        onSuccess(arg);
        return true;
    }
    if (name == kOnFailure) {
        onFailure(arg);
        return true;
    }
    return false;
}

// ---- PGAuthorizeView ------------------------------------------------------

void PGAuthorizeView::postOnloadedEvt() {
    if (auto d = delegate_.lock()) d->onloaded();
}

void PGAuthorizeView::postOnauthenticatedEvt() {
    if (auto d = delegate_.lock()) d->onauthenticated();
}

void PGAuthorizeView::postOnErrorEvt(const PGError& error) {
    if (auto d = delegate_.lock()) d->onerror(error);
}

// ---- PGShareControl -------------------------------------------------------

PGShareControl::PGShareControl(platform::CGRect frame) : platform::UIView(frame) {}

PGShareControl::~PGShareControl() {
    if (authView_) authView_->setAuthViewDeleagte(nullptr);
}

// The delegate is cut before the view is let go, so a view still held elsewhere can no longer
// report to this control.
void PGShareControl::closeAuthView() {
    if (!authView_) return;
    authView_->removeFromSuperview();
    authView_->setAuthViewDeleagte(nullptr);
    authView_.reset();
}

// Delegate and frame are set before loadAuthPage(), because a view may report as soon as it starts
// loading. The control must already be owned by a shared_ptr, or shared_from_this() throws, so
// this cannot run from its constructor.
void PGShareControl::setAuthorizeView(const std::shared_ptr<PGAuthorizeView>& view) {
    closeAuthView();
    authView_ = view;
    if (!authView_) return;
    authView_->setAuthViewDeleagte(std::dynamic_pointer_cast<PGAuthorizeViewDeleagte>(shared_from_this()));
    addSubview(authView_);
    authView_->frame = platform::CGRectMake(0, 0, frame.size.width, frame.size.height);
    authView_->loadAuthPage();
}

void PGShareControl::layoutSubviews() {
    if (authView_) authView_->frame = platform::CGRectMake(0, 0, frame.size.width, frame.size.height);
}

void PGShareControl::answer(const std::shared_ptr<PGShare>& bridge, const std::shared_ptr<SLVPluginResult>& result) {
    result->setKeepCallback(true);
    // The page that placed the control hears it, whichever page last used the service.
    if (auto page = frame_.lock()) bridge->toCallback(callBackID, result, page->frameID());
    else bridge->toCallback(callBackID, result);
}

void PGShareControl::onloaded() {
    auto b = bridge_.lock();
    if (!b) return;
    answer(b, SLVPluginResult::resultWithStatus(PGCommandStatusOK, nlohmann::json{{"evt", "load"}}));
}

// Marks the service itself, so later sends pass the check in sendNextAsync. getToken() is not
// asked here: the event carries the token the service already holds, and leaves the key out when
// there is none.
void PGShareControl::onauthenticated() {
    auto b = bridge_.lock();
    if (!b) return;
    b->authenticated = true;
    nlohmann::json evt{{"evt", "auth"}, {"type", engineType}, {"authenticated", b->authenticated}};
    if (b->accessToken) evt["accessToken"] = *b->accessToken;
    answer(b, SLVPluginResult::resultWithStatus(PGCommandStatusOK, std::move(evt)));
}

void PGShareControl::onerror(const PGError& error) {
    auto b = bridge_.lock();
    if (!b) return;
    b->authenticated = false;
    b->accessToken.reset();
    auto result = SLVPluginResult::resultWithError(static_cast<int>(error.code), error.description);
    answer(b, result);
}

// ---- PGShare --------------------------------------------------------------

namespace {
namespace pgshare_detail {

using Report = void (PGShare::*)(const std::shared_ptr<PGJSRequest>&, const PGShareArg&);

// The service's report names and the members they reach.
const std::map<std::string, Report>& reportTable() {
    // These names must match the ones send() and authorizeWithCallBack() give their requests; a
    // report whose name is not in the table is dropped.
    static const std::map<std::string, Report> table{
        {PGShare::kAuthorizeSuccess, &PGShare::authorizeSuccess},
        {PGShare::kAuthorizeFailure, &PGShare::authorizeFailure},
        {PGShare::kSendSuccess, &PGShare::sendSuccess},
        {PGShare::kSendFailure, &PGShare::sendFailure},
    };
    return table;
}

PGError errorOf(const PGShareArg& arg) {
    if (arg.error) return *arg.error;
    return PGError{-1, "failed"};
}

}  // namespace pgshare_detail
}  // namespace

PGShare::~PGShare() = default;

bool PGShare::authorizeWithURL(const std::optional<std::string>&, const std::shared_ptr<PGShareResponder>&,
                               const std::string&, const std::string&) {
    return false;
}

bool PGShare::sendMessage(const std::shared_ptr<PGShareMessage>&, const std::shared_ptr<PGShareResponder>&,
                          const std::string&, const std::string&) {
    return false;
}

bool PGShare::respondsToMessage(const std::string& name) const { return pgshare_detail::reportTable().count(name) > 0; }

// The handlers in the table are not virtual, so a derived service cannot replace one by
// redeclaring it.
bool PGShare::performMessage(const std::string& name, const std::shared_ptr<PGJSRequest>& sender,
                             const PGShareArg& arg) {
    const auto& table = pgshare_detail::reportTable();
    auto it = table.find(name);
    if (it == table.end()) return false;
    (this->*(it->second))(sender, arg);
    return true;
}

nlohmann::json PGShare::JSDict() const {
    nlohmann::json d{{"authenticated", authenticated}, {"nativeClient", nativeClient}};
    if (accessToken) d["accessToken"] = *accessToken;
    d[g_slv_string_description] = note;
    d[g_slv_string_id] = type;
    return d;
}

std::string PGShare::errorMsgWithCode(int code) const {
    switch (code) {
    case PGShareErrorUserCanceled: return QVLocalizable::devLocalizedStringForKey("User canceled sharing");
    case PGShareErrorRepeatedVerification:
        return QVLocalizable::devLocalizedStringForKey("Repeated verification request");
    case PGShareErrorUserNotExist: return QVLocalizable::devLocalizedStringForKey("User does not exist");
    default: return PGPlugin::errorMsgWithCode(code);
    }
}

void PGShare::authorize(const PGMethod& m) {
    const std::string cbid = callbackIdOf(m);
    if (!authenticated) return authorizeWithCallBack(std::nullopt, cbid);
    toCallback(cbid, SLVPluginResult::resultWithStatus(PGCommandStatusOK, JSDict()));
}

// State is cleared whatever logOut() returns. Queued sends stay, to be refused at their step if
// the service is still unauthorised then. A pending authorisation is not cancelled and can
// authenticate the service again.
void PGShare::forbid(const PGMethod&) {
    accessToken.reset();
    authenticated = false;
    logOut();
}

std::shared_ptr<PGShareMessage> PGShare::getMsgWithDict(const nlohmann::json& dict) {
    auto msg = PGShareMessage::msgWithDict(dict);
    if (!msg) return nullptr;
    // Only the first entry of each list counts, and only if it is text. A thumb stands in for a
    // missing picture, not the reverse: no picture and thumbs ["a.png"] give "a.png" for both.
    if (msg->pictures && msg->pictures->front().is_string()) msg->sendPict = msg->pictures->front().get<std::string>();
    if (msg->thumbs && msg->thumbs->front().is_string()) msg->sendThumb = msg->thumbs->front().get<std::string>();
    if (!msg->sendPict && msg->sendThumb) msg->sendPict = msg->sendThumb;
    return msg;
}

// Authorisation is checked when the step runs, not here, so a send made while authorising still
// goes out if that succeeds within the 100 ms. Each send schedules its own step, so a refusing
// step need not start another.
void PGShare::send(const PGMethod& m) {
    const auto& args = m.arguments;
    const std::string cbid = callbackIdOf(m);
    auto msg = getMsgWithDict(args.size() > 2 ? args[2] : nlohmann::json());
    if (!msg) return toErrorCallback(cbid, PGShareErrorParameter, kPGShareParameterErrorText);
    auto req = PGJSRequest::reqWithDelegate(std::dynamic_pointer_cast<PGShareResponder>(shared_from_this()),
                                            std::string(kSendSuccess), std::string(kSendFailure));
    req->callBackID = cbid;
    req->payload = std::move(msg);
    req->type = type;
    sendPeer_.push_back(std::move(req));
    sendNext();
}

// The old request is cancelled while still in authorizeReq_, so a failure reported from inside
// cancelPrevAuthorize() is still answered. After the reset its reports are ignored.
void PGShare::authorizeWithCallBack(const std::optional<std::string>& url, const std::string& callBackID) {
    if (authorizeReq_) {
        cancelPrevAuthorize();
        authorizeReq_.reset();
    }
    auto req = PGJSRequest::reqWithDelegate(std::dynamic_pointer_cast<PGShareResponder>(shared_from_this()),
                                            std::string(kAuthorizeSuccess), std::string(kAuthorizeFailure));
    req->callBackID = callBackID;
    // Stored before the target is called, because a report made from inside authorizeWithURL()
    // must find its request pending.
    authorizeReq_ = req;
    authorizeWithURL(url, req, PGJSRequest::kOnSuccess, PGJSRequest::kOnFailure);
}

void PGShare::authorizeSuccess(const std::shared_ptr<PGJSRequest>& request, const PGShareArg&) {
    // Only the pending authorisation is answered: a cancelled one stays quiet.
    if (!request || request != authorizeReq_) return;
    authenticated = true;
    accessToken = getToken();
    toCallback(request->callBackID, SLVPluginResult::resultWithStatus(PGCommandStatusOK, JSDict()));
    authorizeReq_.reset();
    sendNext();
}

void PGShare::authorizeFailure(const std::shared_ptr<PGJSRequest>& request, const PGShareArg& arg) {
    if (!request || request != authorizeReq_) return;
    authenticated = false;
    accessToken.reset();
    toErrorCallback(request->callBackID, pgshare_detail::errorOf(arg));
    authorizeReq_.reset();
    clearSendPeer();
}

// Requests already handed to the target are dropped too. Their later reports no longer find them
// in the queue, so the page is not answered twice.
void PGShare::clearSendPeer() {
    // Taken out first: an answer must not find its request still queued.
    auto dropped = std::exchange(sendPeer_, {});
    for (const auto& req : dropped) toErrorCallback(req->callBackID, PGShareErrorNotAuthenticated);
}

void PGShare::sendNext() {
    auto weak = weakSelf<PGShare>();
    platform::MainLoop::shared().after(kSendStepMs, [weak] {
        if (auto self = weak.lock()) self->sendNextAsync();
    });
}

// Hands over the oldest request not yet with the target, at most one per step, without waiting for
// earlier answers: sends made at 0 and 30 ms have steps at about 100 and 130 ms, and the second
// goes out even if the first is unanswered.
void PGShare::sendNextAsync() {
    auto it = std::find_if(sendPeer_.begin(), sendPeer_.end(),
                           [](const auto& r) { return !r->sendHasPendingOperation; });
    if (it == sendPeer_.end()) return;
    // Copied because erase() invalidates `it`, and because a report made during sendMessage() may
    // remove the request from the queue.
    auto req = *it;
    if (!authenticated) {
        // One answer per request: a refused send leaves the queue and is never sent later.
        sendPeer_.erase(it);
        toErrorCallback(req->callBackID, PGShareErrorNotAuthenticated);
        return;
    }
    // Marked before the call, so a later step skips this request while its answer is awaited
    // instead of sending it again.
    req->sendHasPendingOperation = true;
    sendMessage(req->payload, req, PGJSRequest::kOnSuccess, PGJSRequest::kOnFailure);
}

// Found by identity, not position, as answers may come in another order than the sends. `request`
// is read after the erase, so it must not be a reference to an element of sendPeer_.
void PGShare::sendSuccess(const std::shared_ptr<PGJSRequest>& request, const PGShareArg&) {
    if (!request) return;
    auto it = std::find(sendPeer_.begin(), sendPeer_.end(), request);
    if (it == sendPeer_.end()) return;  // dropped or already answered
    sendPeer_.erase(it);
    toCallback(request->callBackID, SLVPluginResult::resultWithStatus(PGCommandStatusOK, 0));
    sendNext();
}

// Unlike a failed authorisation, a failed send costs only itself: the authorisation and the other
// queued requests stay.
void PGShare::sendFailure(const std::shared_ptr<PGJSRequest>& request, const PGShareArg& arg) {
    if (!request) return;
    auto it = std::find(sendPeer_.begin(), sendPeer_.end(), request);
    if (it == sendPeer_.end()) return;
    sendPeer_.erase(it);
    toErrorCallback(request->callBackID, pgshare_detail::errorOf(arg));
    sendNext();
}

// The table is empty: page calls reach a service through PGShareManager, which finds it by type
// and forwards them.
void PGShare::registerClass() { host::registerPlugin<PGShare>("PGShare", PGMethodTable<PGShare>()); }
