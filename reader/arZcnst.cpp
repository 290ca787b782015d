/*
 * Serves the reader's message texts by number. The table pairs each TZipMessage number with its
 * English text, and LoadZipStr registers that table with the runtime's string tables on its first
 * call, then looks the number up with LoadStr.
 */
#include "reader/arZcnst.h"

#include <mutex>

#include "platform/rtl/Resources.h"

namespace {

// Numbers skipped in TZipMessage (180, 187 to 189, 200 to 206) have no row here.
const TResourceString kZipMessages[] = {
    {msgOpenZipFile, "Open a Zip File"},
    {msgZipFilter, "Zip Files (*.ZIP)|*.zip|SFX Files (*.EXE)|*.exe|Jar Files (*.JAR)|*.jar|All Files (*.*)|*.*"},
    {msgCanceledDestDir, "User canceled Set Desination Directory"},
    {msgIndexOutOfRange, "Index %d is out of range"},
    {msgUserAborted, "User Aborted Operation"},
    {msgIncompleteZip, "Incomplete Zip File"},
    {msgNotValidZip, "Not a valid zip file!"},
    {msgInsertDisk, "Please insert disk "},
    {msgOfMultiDiskSet, " of the multi-disk set."},
    {msgCanceledZipName, "User canceled setting zip file name."},
    {msgSeekError, "Seek error"},
    {msgInvalidSeekOrigin, "Invalid seek origin (%d)"},
    {msgPutbackOverflow, "Putback overflow"},
    {msgInflateOutOfMemory, "*** inflate out of memory ***"},
    {msgPrematureEnd, "Premature end of file reached"},
    {msgReplaceExisting, "Replace existing file "},
    {msgFileExistsAlert, "File Exists Alert"},
    {msgUnknownMethod, "Unknown Compression Method"},
    {msgZipError, "Zip Error"},
    {msgLargerThanUncompressed, "File is larger than uncompressed size!"},
    {msgCantWriteUCF, "Cant write uncompressed file"},
};

}  // namespace

std::string LoadZipStr(int Ident) {
    // The table is registered on first use, so no static initialiser has to survive linking.
    static std::once_flag registered;
    // std::call_once makes callers that arrive together wait until registration has finished, so
    // none looks a number up early. If RegisterStringTable throws, the flag stays unset and the
    // next call tries again.
    std::call_once(registered, [] { RegisterStringTable(kZipMessages, std::size(kZipMessages)); });
    return LoadStr(Ident);
}
