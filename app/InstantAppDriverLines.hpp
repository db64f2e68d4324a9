#pragma once
// Script lines that play the host framework's instant-app parts: its menu
// opening the share panel, and its ad component using the WeChat
// mini-program bridge.
void registerInstantAppDriverLines();
