/*
 * Calls the registration functions of twelve groups of script lines, one after another. Those for
 * audio, audio playback, the device and the instant app pass their handlers to static functions of
 * HeadlessDriver, so no driver object is needed. A new group joins by including its header and
 * adding its call.
 */
#include "app/DriverLines.hpp"

#include "app/AlipayDriverLines.hpp"
#include "app/AlipayEntryDriverLines.hpp"
#include "app/AudioDriverLines.hpp"
#include "app/AudioPlayerDriverLines.hpp"
#include "app/DeviceDriverLines.hpp"
#include "app/InstantAppDriverLines.hpp"
#include "app/LoginDriverLines.hpp"
#include "app/NativeUIDriverLines.hpp"
#include "app/NativeViewDriverLines.hpp"
#include "app/WeChatDriverLines.hpp"
#include "app/WeChatWebViewDriverLines.hpp"
#include "app/WindowEventDriverLines.hpp"

void registerApplicationDriverLines() {
    registerNativeUIDriverLines();
    registerNativeViewDriverLines();
    registerAudioPlayerDriverLines();
    registerAudioDriverLines();
    registerWeChatDriverLines();
    registerWeChatWebViewDriverLines();
    registerAlipayDriverLines();
    registerAlipayEntryDriverLines();
    registerLoginDriverLines();
    registerDeviceDriverLines();
    registerWindowEventDriverLines();
    registerInstantAppDriverLines();
}
