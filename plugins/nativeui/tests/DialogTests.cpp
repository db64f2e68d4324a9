#include "plugins/nativeui/tests/NativeUIFixture.hpp"

#include "platform/Alerts.hpp"

namespace qvtest {
namespace {

using nlohmann::json;

class DialogTest : public NativeUITest {};

TEST_F(DialogTest, PluginAnswersEveryPageMethodOfTheFeature) {
    for (const char* name : {"alert", "confirm", "prompt", "actionSheet", "_NativeObj_close", "pickDate", "pickTime",
                             "showPicker", "updatePicker", "toast", "closeToast", "showMenu", "hideMenu",
                             "WaitingView", "WaitingView_setTitle", "WaitingView_close", "closeWaiting",
                             "previewImage", "closePreviewImage", "isTitlebarVisible", "setTitlebarVisible",
                             "getTitlebarHeight", "setUiStyle"})
        EXPECT_TRUE(ui->respondsToPageMethod(name)) << name;
}

}  // namespace
}  // namespace qvtest
