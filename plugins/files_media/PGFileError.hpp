#pragma once
// The file plugin's answer codes: every failure a file operation answers is
// one of these, with the text beside it (passed through the host
// localisation, English text as the key).
namespace pgfile {

enum class FileError : int {
    NotFound = 1,
    NotAuthorized = 2,
    Cancel = 3,
    NotReadable = 4,
    Encoding = 5,
    NoModification = 6,
    InvalidState = 7,
    Syntax = 8,
    InvalidModification = 9,
    Execution = 10,
    TypeMismatch = 11,
    PathExists = 12,
    DirectoryNotEmpty = 13,
};

// The table's text of a code; "Unknown Error" for any other number.
inline const char* fileErrorText(long long code) {
    switch (code) {
        case 1: return "File not found";
        case 2: return "Not authorized";
        case 3: return "Cancel";
        case 4: return "Not allowed to read";
        case 5: return "Coding error";
        case 6: return "No modification allowed";
        case 7: return "Invalid state";
        case 8: return "Grammatical errors";
        case 9: return "Invalid edit";
        case 10: return "Execution error";
        case 11: return "Type does not match";
        case 12: return "Path exists";
        case 13: return "Directory is not empty";
        default: return "Unknown Error";
    }
}

// Image information failures answer this code with one of the two texts.
inline constexpr int kImageInfoError = -1;
inline constexpr const char* kImageDownloadFailedText = "Failed to download image";
inline constexpr const char* kImageReadFailedText = "Failed to read picture information";

// The platform's file error codes that `getFileInfo` passes on when a file's
// attributes cannot be read, with the system's own message.
enum class SystemFileError : int {
    NoSuchFile = 4,
    ReadUnknown = 256,
    ReadTooLarge = 263,
    WriteNoPermission = 513,
    OutOfSpace = 640,
};

}  // namespace pgfile
