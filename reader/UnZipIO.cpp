// Input blocks, the bit reservoir and output blocks of an extraction run.
#include <algorithm>

#include "reader/ArLib.h"
#include "reader/ArSmall.h"
#include "reader/UnZipWork.h"
#include "reader/ZephUnZip.h"
#include "reader/arZipObj.h"

const uint16_t BitMask[17] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F,
                              0x003F, 0x007F, 0x00FF, 0x01FF, 0x03FF, 0x07FF,
                              0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};

namespace {

// The memory target: the bytes go to the caller's block, in pieces of at most OutputBufferLimit
// bytes per block when a limit is set, with OnGetNextBuffer between blocks.
void HandToMemory(TUnZipWork& work, TZephUnZip& r, int count) {
    if (count > r.OutputMemoryLeft) throw EBiggerThanUncompressed(LoadZipStr(msgLargerThanUncompressed));
    int pending = count;
    while (pending > 0) {
        int64_t piece = pending;
        if (r.OutputBufferLimit > 0) {
            const int64_t used = r.OutputMemoryCursor - r.OutputMemory;
            piece = std::min<int64_t>(piece, std::max<int64_t>(r.OutputBufferLimit - used, 0));
        }
        if (!r.TestOnly) std::memcpy(r.OutputMemoryCursor, work.OutPos, static_cast<size_t>(piece));
        r.OutputMemoryLeft -= piece;
        if (!r.TestOnly) r.OutputMemoryCursor += piece;
        work.OutPos += piece;
        work.OutCount = static_cast<uint16_t>(work.OutCount - piece);
        pending -= static_cast<int>(piece);
        if (pending > 0 || (r.OutputBufferLimit > 0 && r.OutputMemoryLeft == 0)) {
            bool quit = r.OutputMemoryLeft == 0;
            if (r.OnGetNextBuffer)
                r.OnGetNextBuffer(&r, r.OutputMemory, r.CurrentEntry->EntryDir + r.CurrentEntry->EntryName,
                                  static_cast<int>(r.OutputMemoryCursor - r.OutputMemory),
                                  r.DiskIndex + 1, quit);
            if ((pending > 0 || r.OutputMemoryLeft > 0) && quit)
                throw ECanceledUnzipToBuffer("User canceled Buffered Memory UnZip");
            ++r.DiskIndex;
            r.OutputMemoryCursor = r.OutputMemory;
        }
    }
}

}  // namespace

void FlushOutput(TUnZipWork& work) { FlushOutputBlock(work, work.OutCount); }

void FlushOutputBlock(TUnZipWork& work, int count) {
    if (count == 0) return;
    TZephUnZip& r = *work.Reader;
    TZipHeaderInfo& entry = *r.CurrentEntry;
    work.OutPos = work.OutBuffer;

    // Stored data never passed the input decryption: it is decrypted here.
    if (entry.IsEncrypted() && !r.CurrentPassword.empty()) {
        if (r.CryptBeforePack && r.OnDecrypt)
            r.OnDecrypt(&r, work.OutBuffer, count, r.CurrentPassword);
        else if (r.CryptBeforePack || entry.RealCompressionMethod() == 0)
            r.DecryptBuffer(work.OutBuffer, count);
    }

    if (work.OutFile) {
        // Never trust the data beyond the size the entry declares.
        if (work.OutFile->Position() + count > entry.ReadUncompressedSize())
            throw EBiggerThanUncompressed(LoadZipStr(msgLargerThanUncompressed));
        if (work.OutFile->Write(work.OutBuffer, count) != count)
            throw ECantWriteUCF(LoadZipStr(msgCantWriteUCF));
    } else {
        HandToMemory(work, r, count);
    }

    r.UpdateCrc32(work.OutBuffer, count);
    work.EntryBytesOut += static_cast<uint64_t>(count);
    if (r.OnFilePercentDone)
        r.OnFilePercentDone(&r, static_cast<int>(PercentOf(entry.ReadUncompressedSize(),
                                                           static_cast<int64_t>(work.EntryBytesOut))));
    if (r.OnTotalPercentDone) {
        r.BytesExtractedSoFar += count;
        r.OnTotalPercentDone(&r, static_cast<int>(PercentOf(r.TotalBytesToExtract, r.BytesExtractedSoFar)));
    }
    work.OutCount = 0;
    work.OutPos = work.OutBuffer;
    // A small input can make a great deal of output: cancel and pause are looked at per output
    // block as well, also when a progress handler of this block asked for them.
    r.PumpMessages(true);
}

void ReadEntryBytes(TUnZipWork& work, uint8_t* buffer, int64_t n) {
    if (work.Reader->ReadAcrossParts(work.InStream, buffer, n) < n) throw EFatalUnzipError(LoadZipStr(msgPrematureEnd));
}

int RefillInputAndRead(TUnZipWork& work, uint16_t& byte) {
    if (work.CompressedLeft <= 0) {
        --work.CompressedLeft;
        // A decoder that goes on reading here decodes nothing but what the reservoir makes up.
        if (work.CompressedLeft < -ReadAheadLimit) throw EDataPastItsEnd(LoadZipStr(msgPrematureEnd));
        return 0;
    }
    --work.CompressedLeft;
    if (work.InLeft == 0) {
        TZephUnZip& r = *work.Reader;
        TZipHeaderInfo& entry = *r.CurrentEntry;
        r.PumpMessages(true);
        const int64_t remaining = entry.ReadCompressedSize();
        const int64_t n = std::max<int64_t>(std::min<int64_t>(BlockSize, remaining), 0);
        entry.WriteCompressedSize(remaining - n);
        ReadEntryBytes(work, work.InBuffer, n);
        work.InLeft = static_cast<uint16_t>(n);
        if (entry.IsEncrypted() && !r.CryptBeforePack) {
            if (r.OnDecrypt)
                r.OnDecrypt(&r, work.InBuffer, static_cast<int>(n), r.CurrentPassword);
            else
                r.DecryptBuffer(work.InBuffer, n);
        }
        if (work.InLeft == 0) return 0;
        work.InPos = work.InBuffer;
    }
    byte = *work.InPos++;
    --work.InLeft;
    return 8;
}

void DrainEntryInput(TUnZipWork& work) {
    uint16_t byte = 0;
    while (work.Reader->CurrentEntry->ReadCompressedSize() > 0) {
        work.InLeft = 0;
        work.CompressedLeft = 1;
        RefillInputAndRead(work, byte);
    }
    work.InLeft = 0;
    work.CompressedLeft = 0;
}

void FillBitBuffer(TUnZipWork& work) {
    work.InputEnded = true;
    uint16_t byte = 0;
    while (work.BitCount < 25 && ReadInputByte(work, byte) == 8) {
        work.BitBuffer |= static_cast<uint32_t>(byte) << work.BitCount;
        work.BitCount = static_cast<uint16_t>(work.BitCount + 8);
        work.InputEnded = false;
    }
}

void ReadZerosPastEnd(TUnZipWork& work, int n) {
    // The refill that has just come up empty stands for the first byte of zeros.
    work.BitCount = static_cast<uint16_t>(work.BitCount + 8);
    while (work.BitCount < n) {
        uint16_t byte = 0;
        if (ReadInputByte(work, byte) != 8) byte = 0;
        work.BitBuffer |= static_cast<uint32_t>(byte) << work.BitCount;
        work.BitCount = static_cast<uint16_t>(work.BitCount + 8);
    }
}

int FreeHuffmanTables(THuffmanEntry*& table) {
    try {
        THuffmanEntry* t = table;
        while (t) {
            THuffmanEntry* block = t - 1;
            THuffmanEntry* next = block->SubTable;
            delete[] block;
            t = next;
        }
        table = nullptr;
        return 0;
    } catch (...) {
        table = nullptr;
        return 1;
    }
}
