/*
 * Selecting a page stores the index first, then posts it with the group's id, even if nothing
 * changed.
 */
#include "host/H5CoreWebviewGroup.hpp"

#include "host/SLVCoreAppFrame.hpp"
#include "platform/NotificationCenter.hpp"

void H5CoreWebviewGroup::setSelectIndex(long long index) {
    selectIndex = index;
    platform::NotificationCenter::defaultCenter().post(H5CoreWebviewGroupSelectchanged, this,
                                                       {{"id", groupID}, {"page", index}});
}
