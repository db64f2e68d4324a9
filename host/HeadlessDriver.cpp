#include "host/HeadlessDriver.hpp"

#include <exception>
#include <istream>
#include <ostream>

#include <nlohmann/json.hpp>

#include "host/PGPlugin.hpp"
#include "host/SLVCore.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "platform/MainLoop.hpp"
#include "platform/UIApplication.hpp"

namespace {
std::string dump(const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }
}  // namespace

HeadlessDriver::HeadlessDriver(std::ostream& out, std::ostream& err) : out_(out), err_(err) {
    // Written field by field: the payload is dumped where it is, not copied.
    SLVCore::Instance().setCallbackSink([this](const SLVCallbackRecord& r) {
        out_ << "{\"callbackId\":" << dump(nlohmann::json(r.callbackId))
             << ",\"frame\":" << dump(nlohmann::json(r.frameID))
             << ",\"keepCallback\":" << (r.keepCallback ? "true" : "false") << ",\"payload\":" << dump(r.payload)
             << ",\"status\":" << r.status << "}\n";
        out_.flush();
    });
}

HeadlessDriver::~HeadlessDriver() { SLVCore::Instance().setCallbackSink(nullptr); }

void HeadlessDriver::fail(const std::string& message) {
    ++failures_;
    err_ << dump(nlohmann::json{{"error", message}}) << '\n';
    err_.flush();
}

bool HeadlessDriver::runLine(const std::string& raw) {
    // A plugin that throws on arguments it did not expect fails this line
    // only; the run goes on with the next one.
    try {
        return playLine(raw);
    } catch (const std::exception& e) {
        fail(std::string("the line failed: ") + e.what());
    } catch (...) {
        fail("the line failed");
    }
    drain();
    return false;
}

void HeadlessDriver::drain() {
    for (;;) {
        try {
            platform::MainLoop::shared().runUntilIdle();
            return;
        } catch (const std::exception& e) {
            fail(std::string("a queued answer failed: ") + e.what());
        } catch (...) {
            fail("a queued answer failed");
        }
    }
}

bool HeadlessDriver::playLine(const std::string& raw) {
    std::string line = raw;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') return true;  // blank lines and comments

    auto msg = nlohmann::json::parse(line, nullptr, false);
    if (msg.is_discarded() || !msg.is_object()) {
        fail("not a JSON object: " + line.substr(0, 200));
        return false;
    }
    auto& loop = platform::MainLoop::shared();

    if (auto wait = msg.find("wait"); wait != msg.end()) {
        if (!wait->is_number() || wait->get<double>() < 0 || wait->get<double>() > 86400000.0) {
            fail("\"wait\" takes milliseconds from 0 to 86400000");
            return false;
        }
        loop.advance(static_cast<std::int64_t>(wait->get<double>()));
        return true;
    }

    if (auto event = msg.find("event"); event != msg.end()) {
        if (!event->is_string()) {
            fail("\"event\" must be a string");
            return false;
        }
        nlohmann::json answer = platform::UIApplication::shared().deliverEvent(event->get<std::string>(), msg);
        if (answer.is_object() && answer.contains("error")) {
            fail(answer["error"].is_string() ? answer["error"].get<std::string>() : dump(answer["error"]));
            return false;
        }
        loop.runUntilIdle();
        out_ << dump(nlohmann::json{{"event", *event}, {"result", answer}}) << '\n';
        out_.flush();
        return true;
    }

    auto feature = msg.find("feature");
    auto action = msg.find("action");
    if (feature == msg.end() || action == msg.end() || !feature->is_string() || !action->is_string()) {
        fail("a line needs \"feature\" and \"action\" strings, an \"event\" or a \"wait\"");
        return false;
    }
    nlohmann::json args = nlohmann::json::array();
    if (auto a = msg.find("args"); a != msg.end()) args = std::move(*a);
    if (!args.is_array()) {
        fail("\"args\" must be an array");
        return false;
    }
    bool sync = false;
    if (auto s = msg.find("sync"); s != msg.end()) {
        if (!s->is_boolean()) {
            fail("\"sync\" must be true or false");
            return false;
        }
        sync = s->get<bool>();
    }

    auto app = SLVCore::Instance().appManager().getFirstApp();
    if (!app) {
        fail("no application is running");
        return false;
    }
    std::shared_ptr<SLVCoreAppFrame> frame;
    if (auto f = msg.find("frame"); f != msg.end()) {
        if (!f->is_string()) {
            fail("\"frame\" must be a frame id string");
            return false;
        }
        frame = app->appWindow().getFrameByID(f->get<std::string>());
        if (!frame) {
            fail("no open frame \"" + f->get<std::string>() + "\"");
            return false;
        }
    } else {
        frame = app->mainFrame();
    }
    if (!frame) {
        fail("the application has no launch web view");
        return false;
    }
    const std::string featureName = feature->get<std::string>();
    const std::string actionName = action->get<std::string>();
    auto plugin = app->pluginFor(featureName, frame);
    if (!plugin) {
        fail("unknown feature \"" + featureName + "\"");
        return false;
    }
    if (!plugin->respondsToPageMethod(actionName)) {
        fail("feature \"" + featureName + "\" has no method \"" + actionName + "\"");
        return false;
    }
    PGMethod method(std::move(args), frame->frameID());
    method.featureName = featureName;
    method.methodName = actionName;
    SyncResult result = plugin->callPageMethod(actionName, method);
    if (sync) {
        nlohmann::json line{{"sync", {{"feature", featureName}, {"action", actionName}}}};
        switch (result.kind()) {
        case SyncResult::Kind::None: line["absent"] = true; break;
        case SyncResult::Kind::Undefined: line["undefined"] = true; break;
        case SyncResult::Kind::Null: line["result"] = nullptr; break;
        case SyncResult::Kind::Text: line["text"] = result.text(); break;
        default: line["result"] = result.value(); break;
        }
        out_ << dump(line) << '\n';
        out_.flush();
    }
    loop.runUntilIdle();
    return true;
}

int HeadlessDriver::runScript(std::istream& in) {
    int before = failures_;
    std::string line;
    while (std::getline(in, line)) runLine(line);
    drain();
    return failures_ - before;
}

const char* HeadlessDriver::usage() {
    return R"(Script lines, one JSON object each (blank lines and lines starting with # are skipped):
  a page call:   {"feature": "Storage", "action": "setItem", "args": ["k", "v"], "sync": true}
                 "sync" defaults to false; "frame" names the calling web view (default: the launch
                 web view); for asynchronous calls the callback id is usually args[0].
  an app event:  {"event": "openURL", "url": "myapp://safepay/?x=1", "options": {}}
                 also "background", "foreground", "resignActive", "becomeActive", "memoryWarning",
                 "shortcut" ({"item": {...}}), "userActivity" ({"activity": {"webpageURL": ...}}),
                 "rotate" ({"orientation": 3}), "terminate"
  a pause:       {"wait": 250}   the main loop runs 250 virtual milliseconds
Answers, one JSON object a line on standard output:
  {"callbackId": "cb1", "status": 1, "keepCallback": false, "payload": {...}, "frame": "..."}
  {"sync": {"feature": "Storage", "action": "getItem"}, "text": "string:v"}
  {"event": "openURL", "result": true}
A line that cannot be run prints {"error": "..."} on standard error; the run goes on and the
exit status is 1.
Example:
  {"feature": "Storage", "action": "setItem", "args": ["greeting", "hello"], "sync": true}
)";
}
