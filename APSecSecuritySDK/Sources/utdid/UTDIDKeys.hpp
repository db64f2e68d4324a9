#pragma once
// The identifier library's two secrets, kept here and nowhere else. Neither
// they nor anything made from them is ever logged.
namespace apsec::utdid_keys {

// Keys the check value at the end of every identifier record.
inline constexpr char kRecordCheckKey[] = "8c2e71b0f4a9d35e6017cv4b9fa2d8e03c5b7f61e2a4";

// The packing key is the first 16 characters of the library's Base64 of
// this text (UTDIDHelper).
inline constexpr char kPackingSeed[] =
    "vdx91SET5ax7eNs3sDXGQeZ3MTeAm29Ze81DnOKGv7dGjXBD8hGijzFwrJGzHjjlPnaBjvawFiSGfO18Ei75hcpYACr3ziSRSQs7CKvl"
    "dd6OfKmDz7Jp47N8Mjuvso7ow8fRmwdcV1MZI1jfCrxxkorOgkwWXdj2OMbKhB7B145jTmpcK6ntRtBQDEgehwyI2qyPajyaStWhhl"
    "zGtaMQLyE5k9sGkH0XR5EidKGZ5xhPMtC4BdHQ6WhhM6CYprlr";

}  // namespace apsec::utdid_keys
