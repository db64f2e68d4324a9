#pragma once
// The "webview" script line: drives the WeChat web login's web view (a
// navigation the page starts, the navigation bar's button) and prints its state.
void registerWeChatWebViewDriverLines();
