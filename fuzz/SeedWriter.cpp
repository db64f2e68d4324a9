// Writes the seed corpora of the fuzz targets with the project's own
// encoders, plus the hostile inputs that once broke a decoder; each area's
// seeds are in a SeedWriter<Area>.cpp of their own.
//   corpus_seed_writer <corpus folder>
// Run it again after an encoder changes and commit what changed.
#include <cstdio>

#include "fuzz/SeedWriter.hpp"

int main(int argc, char** argv) {
    using namespace seedwriter;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    g_root = argv[1];
    propertyLists();
    keyedArchives();
    wechatModels();
    messageDictionaries();
    launchURLs();
    wechatAnswers();
    urlsAndBase64();
    cookies();
    httpHeaders();
    xhrText();
    legacyStore();
    mediaFiles();
    imagesToCompress();
    videosToReencode();
    driverLines();
    typeEncodings();
    zipArchives();
    riskCodecs();
    rpcReplies();
    rpcCookies();
    voiceFiles();
    alipayGateway();
    walletServiceReplies();
    alipayTrackText();
    alipayBridge();
    alipayInterception();
    loginStates();
    wxOauthReplies();
    driverPluginCalls();
    localServerPaths();
    timeZoneNames();
    keychainStores();
    credentialStates();
    wechatQrLogin();
    alipayWebPolicy();
    alipayTrackUpload();
    alipayURLReplies();
    frameURLs();
    urlCacheRecords();
    jsonStores();
    packageManifests();
    return g_failures == 0 ? 0 : 1;
}
