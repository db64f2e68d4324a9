#pragma once
// Script lines that drive the Alipay connector's web views in a run: the web
// cashier's top screen ({"webview": "cashier", ...}) and the pending render
// check ({"webview": "check", "status": CODE}). They ride on the "webview"
// line kind, which routes these two values here.
#include <memory>

#include <nlohmann/json.hpp>

class HeadlessDriver;

namespace alipay {
class MQPWebService;
}

// The cashier service the lines drive; whoever opens the cashier in a run
// names it (not retained).
void setAlipayDriverCashier(std::weak_ptr<alipay::MQPWebService> service);

// Wires the Alipay connector into the run: the cashier its router opens is
// the one the lines drive, and a continued web-browsing activity (the
// wallet's universal-link answer) reaches the connector, whose pending
// payment keeps its own callback.
void registerAlipayDriverLines();

// Runs a {"webview": "cashier"|"check", ...} line: one answer line, or one
// {"error": ...} line (and false) when no such view is up or the line is wrong.
bool runAlipayWebViewLine(HeadlessDriver& driver, nlohmann::json& line);

// The lines' part of the "webview" usage text.
extern const char* const kAlipayWebViewLinesUsage;
