#include "plugins/files_media/PGZip.hpp"

#include "host/QVLocalizable.hpp"
#include "platform/MainLoop.hpp"

void PGZip::registerClass() {
    PGMethodTable<PGZip> t;
    t.def("compress", &PGZip::compress)
        .def("decompress", &PGZip::decompress)
        .def("compressImage", &PGZip::compressImage)
        .def("compressVideo", &PGZip::compressVideo);
    host::registerPlugin<PGZip>("PGZip", std::move(t));
}

std::size_t PGZip::callbackIdIndexOf(const std::string& pageMethod) const {
    return (pageMethod == "compress" || pageMethod == "decompress") ? 2 : 1;
}

std::string PGZip::errorMsgWithCode(int code) const {
    if (code == static_cast<int>(PGZipError::ClipOrigin))
        return QVLocalizable::devLocalizedStringForKey("The left or top parameter of the clip area is wrong");
    return PGPlugin::errorMsgWithCode(code);
}

void PGZip::answerError(const std::string& callbackId, PGZipError code) {
    toErrorCallback(callbackId, static_cast<int>(code));
}

void PGZip::compress(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    const std::size_t i = callbackIdIndexOf("compress");
    const std::string cb = m.arguments.size() > i && m.arguments[i].is_string() ? m.arguments[i].get<std::string>() : "";
    answerError(cb, PGZipError::CreateFailed);
}

void PGZip::decompress(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    const std::size_t i = callbackIdIndexOf("decompress");
    const std::string cb = m.arguments.size() > i && m.arguments[i].is_string() ? m.arguments[i].get<std::string>() : "";
    answerError(cb, PGZipError::UnzipFailed);
}
