#pragma once
// The "wechat" and "peer" script lines: the application registers with
// WeChat and sends authorisation, payment and web-page share requests to the
// simulated WeChat app, whose answers come back as URLs and reach the
// connector's answer path; "peer" switches the simulated app.
void registerWeChatDriverLines();
