#pragma once
// The reader's numbered message texts and its exception classes.
#include <string>

#include "platform/rtl/SysUtils.h"

enum TZipMessage : int {
    msgOpenZipFile = 176,
    msgZipFilter = 177,
    msgCanceledDestDir = 178,
    msgIndexOutOfRange = 179,
    msgUserAborted = 181,
    msgIncompleteZip = 182,
    msgNotValidZip = 183,
    msgInsertDisk = 184,
    msgOfMultiDiskSet = 185,
    msgCanceledZipName = 186,
    msgSeekError = 190,
    msgInvalidSeekOrigin = 191,
    msgPutbackOverflow = 192,
    msgInflateOutOfMemory = 193,
    msgPrematureEnd = 194,
    msgReplaceExisting = 195,
    msgFileExistsAlert = 196,
    msgUnknownMethod = 197,
    msgZipError = 198,
    msgLargerThanUncompressed = 199,
    msgCantWriteUCF = 207,
};

// The text of a reader message by number ("" for a number without a text).
std::string LoadZipStr(int Ident);

#define ZIP_EXCEPTION(Name, Base)                  \
    class Name : public Base {                     \
    public:                                        \
        using Base::Base;                          \
    }

ZIP_EXCEPTION(EZephZipException, Exception);
ZIP_EXCEPTION(EBadZipFile, EZephZipException);
ZIP_EXCEPTION(EIncompleteZip, EZephZipException);
ZIP_EXCEPTION(ENotAZipFile, EZephZipException);
ZIP_EXCEPTION(EFatalUnzipError, EZephZipException);
ZIP_EXCEPTION(EUserCanceled, EZephZipException);
ZIP_EXCEPTION(EBiggerThanUncompressed, EZephZipException);
ZIP_EXCEPTION(ECantWriteUCF, EZephZipException);
ZIP_EXCEPTION(ECanceledUnzipToBuffer, EZephZipException);
// The inflate glue's errors stand apart from the reader's own.
ZIP_EXCEPTION(EZLibError, Exception);
ZIP_EXCEPTION(EZCompressionError, EZLibError);

#undef ZIP_EXCEPTION
