// Data descriptors, and the end of the data of an entry whose sizes only its descriptor holds.
#include "reader/DataDescriptor.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <queue>
#include <vector>

#include "aes/arAES.h"
#include "platform/rtl/Classes.h"
#include "reader/Crc32Fold.h"
#include "reader/arZipObj.h"
#include "reader/arZipObjBytes.h"

namespace {

// The longest form (signature, CRC-32, two 64-bit sizes) and the four bytes that may have to
// follow a form to make it count.
constexpr int LongestForm = 24;
constexpr int Lookahead = LongestForm + 4;

// A local or central header, an end record, a Zip64 end record or its locator.
bool RecordSignatureAt(const uint8_t* At) {
    return At[0] == 0x50 && At[1] == 0x4B &&
           ((At[2] == 0x03 && At[3] == 0x04) || (At[2] == 0x01 && At[3] == 0x02) ||
            (At[2] == 0x05 && At[3] == 0x06) || (At[2] == 0x06 && At[3] == 0x06) ||
            (At[2] == 0x06 && At[3] == 0x07));
}

// The forms that the Count bytes at Bytes can be read as with these sizes, most likely first:
// with the signature before without, and 64-bit sizes before 32-bit ones (a 32-bit reading of a
// 64-bit descriptor of small sizes fits wherever the uncompressed size is 0). Without its
// signature a descriptor of an empty entry is twelve zero bytes, which data may begin with too:
// it counts only when the next record follows it. Returns how many forms fit.
int FittingForms(const uint8_t* Bytes, int64_t Count, int64_t Compressed, int64_t Uncompressed,
                 TDataDescriptor Forms[4]) {
    int n = 0;
    auto tryForm = [&](bool signedForm, bool wide) {
        const int start = signedForm ? 4 : 0;
        const int width = wide ? 8 : 4;
        const int length = start + 4 + 2 * width;
        if (Count < length)
            return;
        if (signedForm && GetLE32(Bytes) != DataDescriptorSignature)
            return;
        const uint8_t* sizes = Bytes + start + 4;
        const uint64_t c = wide ? GetLE64(sizes) : GetLE32(sizes);
        const uint64_t u = wide ? GetLE64(sizes + width) : GetLE32(sizes + width);
        if (c != static_cast<uint64_t>(Compressed) || u != static_cast<uint64_t>(Uncompressed))
            return;
        if (!signedForm && Compressed == 0 && Uncompressed == 0 &&
            (Count < length + 4 || !RecordSignatureAt(Bytes + length)))
            return;
        Forms[n++] = {GetLE32(Bytes + start), Compressed, Uncompressed, length};
    };
    tryForm(true, true);
    tryForm(true, false);
    tryForm(false, true);
    tryForm(false, false);
    return n;
}

}  // namespace

bool ReadDataDescriptorAt(TStream& Stream, int64_t Position, int64_t CompressedSize,
                          int64_t UncompressedSize, TDataDescriptor& Found) {
    if (Position < 0)
        return false;
    uint8_t bytes[Lookahead];
    Stream.SetPosition(Position);
    const int64_t got = ReadRecordBytes(Stream, bytes, sizeof bytes);
    TDataDescriptor forms[4];
    if (FittingForms(bytes, got, CompressedSize, UncompressedSize, forms) == 0)
        return false;
    Found = forms[0];
    return true;
}

namespace {

constexpr int64_t SearchBlock = 1 << 16;
// What the search keeps in view from the place it looks at: a descriptor with what may follow
// it, or a local header's fixed part.
constexpr int64_t SearchLookahead = std::max<int64_t>(Lookahead, TLocalFileHeader::Size);
// An entry asked about whose header the search has not reached yet but lies this far ahead is
// sought afresh from its own data: the walk stepped over the bytes between, and so does this.
constexpr int64_t FreshSearchDistance = 1 << 20;
// Places noted ahead of the entry asked about; a header past this many is not noted, and its
// entry, when asked about, is sought afresh.
constexpr size_t MostNotedStarts = 1 << 16;

// The CRC-32 of the bytes from A to B, given that of the bytes up to A and up to B, both from the
// same place.
uint32_t CrcBetween(uint32_t CrcToA, uint32_t CrcToB, int64_t Distance) {
    return CrcToB ^ static_cast<uint32_t>(crc32_combine(CrcToA, 0, static_cast<z_off_t>(Distance)));
}

}  // namespace

TStreamedData StreamedDataOf(const TZipHeaderInfo& Entry) {
    TStreamedData data;
    if (!Entry.IsEncrypted())
        return data;
    data.Encrypted = true;
    data.CheckedByCrc = Entry.AesStrength == 0;
    data.WideSizes = Entry.Zip64ExtraBlockLength != 0;
    data.Overhead = Entry.AesStrength == 0 ? 12
                                           : static_cast<int64_t>(AesSaltLength(Entry.AesStrength)) +
                                                 AES_PWD_VER_LENGTH + AES_MAC_LENGTH;
    data.Stored = Entry.RealCompressionMethod() == MethodStored;
    return data;
}

namespace {

// Whether a descriptor of encrypted data, found where its compressed size puts the data's start,
// can be that data's: it holds at least what the encryption adds, stored data is as long as
// its output plus that, and with traditional encryption a CRC-32 of 0 would confirm nothing.
bool FitsEncryptedData(const TStreamedData& Data, uint64_t Compressed, uint64_t Uncompressed, uint32_t Crc) {
    if (Compressed < static_cast<uint64_t>(Data.Overhead) || Uncompressed > static_cast<uint64_t>(INT64_MAX))
        return false;
    if (Data.Stored && Uncompressed != Compressed - static_cast<uint64_t>(Data.Overhead))
        return false;
    return !Data.CheckedByCrc || Crc != 0 || Uncompressed == 0;
}

// The same for plain stored data: as long as its output, and a CRC-32 of 0 would confirm
// nothing (empty data ends at the descriptor right at its start, found otherwise).
bool FitsPlainData(uint64_t Compressed, uint64_t Uncompressed, uint32_t Crc) {
    return Compressed == Uncompressed && Compressed <= static_cast<uint64_t>(INT64_MAX) && Crc != 0;
}

// The descriptor forms that end at one place, the one that begins first first.
struct TFormEndingHere {
    bool Signed;
    bool Wide;
    int Length;
};
constexpr TFormEndingHere FormsEndingHere[] = {{true, true, 24}, {false, true, 20}, {true, false, 16}, {false, false, 12}};

}  // namespace

struct TStreamedDataEnds::TSearch {
    // A place where the data of an entry asked about later may begin.
    struct TStart {
        TStreamedData Data;
        bool Reached = false;
        uint32_t CrcBefore = 0;  // of the bytes from From up to the start, once reached
        bool Ended = false;
        TDataDescriptor Descriptor;
        // Plain stored data: the first descriptor that its CRC-32 and distance confirm, though
        // no record follows it. It ends the data only where no descriptor that a record
        // follows does.
        bool CrcConfirmed = false;
        TDataDescriptor ConfirmedByCrc;
    };

    TSearch(TStream& In, int64_t Start, const TStreamedData& Data, const std::vector<int64_t>& RecordPlaces)
        : Stream(&In), From(Start), At(Start), WindowStart(Start), CrcEnd(Start) {
        for (const int64_t place : RecordPlaces)
            if (place > Start)
                Places.push_back(place);
        const int64_t size = In.Size();
        if (size > Start)
            Places.push_back(size);
        std::sort(Places.begin(), Places.end());
        Places.erase(std::unique(Places.begin(), Places.end()), Places.end());
        NextPlace = Places.empty() ? INT64_MAX : Places.front();
        NoteStart(Start, Data);
        Reschedule();
    }

    TStream* Stream;
    int64_t From;
    int64_t At;  // the next place looked at
    std::vector<uint8_t> Window;
    int64_t WindowStart;
    bool StreamEnded = false;
    bool Finished = false;  // too few bytes are left for any descriptor
    // The CRC-32 of the bytes from From up to CrcEnd, which lies in the window or at its start.
    uint32_t Crc = 0;
    int64_t CrcEnd;
    std::map<int64_t, TStart> Starts;
    std::priority_queue<int64_t, std::vector<int64_t>, std::greater<>> Unreached;
    int64_t NextUnreached = INT64_MAX;
    // Places past From where a record stands whatever the bytes there hold: those the end
    // records name, and the end of the bytes.
    std::vector<int64_t> Places;
    size_t PlacesPassed = 0;
    int64_t NextPlace = INT64_MAX;
    // The next place where a start is reached or a record place is met.
    int64_t NextEvent = INT64_MAX;
    bool AnyNoted = false;  // a start was noted: records end data from here on
    int64_t HeadersReadTo = 0;  // the end of the last encrypted entry's header read
    int64_t UntilPump = ScanPumpInterval;

    void Reschedule() { NextEvent = std::min(NextUnreached, NextPlace); }

    // The start noted at Start, or none.
    TStart* StartAt(int64_t Start) {
        auto known = Starts.find(Start);
        return known == Starts.end() ? nullptr : &known->second;
    }

    // Notes a start with what tells its data's end; one noted already keeps what it has. None
    // when too many starts are noted.
    TStart* NoteStart(int64_t Start, const TStreamedData& Data) {
        if (TStart* known = StartAt(Start))
            return known;
        if (Starts.size() >= MostNotedStarts)
            return nullptr;
        Unreached.push(Start);
        NextUnreached = Unreached.top();
        Reschedule();
        TStart& start = Starts[Start];
        start.Data = Data;
        AnyNoted = true;
        return &start;
    }

    void ForgetBefore(int64_t Start) {
        Starts.erase(Starts.begin(), Starts.lower_bound(Start));
    }

    void FoldTo(int64_t To) {
        Crc = Crc32Fold(Crc, Window.data() + (CrcEnd - WindowStart), static_cast<size_t>(To - CrcEnd));
        CrcEnd = To;
    }

    void FillWindow() {
        if (static_cast<int64_t>(Window.size()) - (At - WindowStart) >= SearchLookahead || StreamEnded)
            return;
        FoldTo(At);
        // The longest descriptor before the place looked at stays: a record there may end it.
        const int64_t keepFrom = std::max(WindowStart, At - LongestForm);
        Window.erase(Window.begin(), Window.begin() + (keepFrom - WindowStart));
        WindowStart = keepFrom;
        const size_t kept = Window.size();
        Window.resize(kept + SearchBlock);
        Stream->SetPosition(WindowStart + static_cast<int64_t>(kept));
        const int64_t got = ReadRecordBytes(*Stream, Window.data() + kept, SearchBlock);
        Window.resize(kept + static_cast<size_t>(got));
        StreamEnded = got < SearchBlock;
    }

    void End(TStart& Start, const TDataDescriptor& Descriptor) {
        Start.Ended = true;
        Start.Descriptor = Descriptor;
    }

    // A local header whose entry's sizes may follow its data in a descriptor: where that data
    // begins is noted, with what tells its end.
    TStart* NoteHeaderAt(const uint8_t* Bytes, int64_t Count, int64_t& Start) {
        if (Count < TLocalFileHeader::Size || GetLE32(Bytes) != LocalHeaderSignature)
            return nullptr;
        const uint16_t flag = GetLE16(Bytes + 6);
        if ((flag & FlagDataDescriptor) == 0)
            return nullptr;
        Start = At + TLocalFileHeader::Size + GetLE16(Bytes + 26) + GetLE16(Bytes + 28);
        TStreamedData data;
        if ((flag & FlagEncrypted) != 0 || GetLE16(Bytes + 8) == MethodAes) {
            // Read as the walk reads it, so that the entry is sought as the walk asks; but not
            // where an earlier header read claimed the bytes, so that headers made to overlap
            // cannot have the same bytes read over and over. An entry not noted is sought afresh.
            if (At < HeadersReadTo)
                return nullptr;
            HeadersReadTo = Start;
            TZipHeaderInfo header;
            Stream->SetPosition(At);
            if (!header.ReadLocalHeader(*Stream) || header.AesUndecodable)
                return nullptr;
            data = StreamedDataOf(header);
        }
        return NoteStart(Start, data);
    }

    // Starts that lie here: their CRC-32 begins, and a descriptor right here ends empty plain
    // data (encrypted data always holds what its encryption adds).
    void ReachStartsHere(const uint8_t* Bytes, int64_t Count) {
        while (!Unreached.empty() && Unreached.top() <= At) {
            const int64_t start = Unreached.top();
            Unreached.pop();
            TStart* reached = start == At ? StartAt(start) : nullptr;
            if (!reached)
                continue;  // forgotten
            FoldTo(At);
            reached->Reached = true;
            reached->CrcBefore = Crc;
            if (reached->Data.Encrypted)
                continue;
            TDataDescriptor forms[4];
            const int n = FittingForms(Bytes, Count, 0, 0, forms);
            for (int i = 0; i < n && !reached->Ended; ++i)
                if (forms[i].Crc32 == 0)
                    End(*reached, forms[i]);
        }
        NextUnreached = Unreached.empty() ? INT64_MAX : Unreached.top();
        Reschedule();
    }

    // Whether a record signature, or two equal sizes of a descriptor without one, may stand here:
    // nearly every place fails this.
    static bool MayHoldRecord(const uint8_t* Bytes, int64_t Count) {
        if (Bytes[0] == 0x50)
            return true;
        const uint32_t first = GetLE32(Bytes + 4);
        return first == GetLE32(Bytes + 8) || (Count >= 16 && first == GetLE32(Bytes + 12));
    }

    // A descriptor here whose two sizes agree names the one start that lies that far back; its
    // CRC-32 confirms that start's plain data when it is that of the bytes between.
    void CheckDescriptorHere(const uint8_t* Bytes, int64_t Count) {
        if (Starts.empty())
            return;
        uint64_t distances[4];
        int n = 0;
        auto offer = [&](uint64_t Distance) {
            const uint64_t start = static_cast<uint64_t>(At) - Distance;
            if (Distance == 0 || Distance > static_cast<uint64_t>(At - From) ||
                start < static_cast<uint64_t>(Starts.begin()->first) ||
                start > static_cast<uint64_t>(Starts.rbegin()->first))
                return;
            for (int i = 0; i < n; ++i)
                if (distances[i] == Distance)
                    return;
            distances[n++] = Distance;
        };
        const bool signedForm = GetLE32(Bytes) == DataDescriptorSignature;
        if (signedForm && Count >= 24 && GetLE64(Bytes + 8) == GetLE64(Bytes + 16))
            offer(GetLE64(Bytes + 8));
        if (signedForm && Count >= 16 && GetLE32(Bytes + 8) == GetLE32(Bytes + 12))
            offer(GetLE32(Bytes + 8));
        if (Count >= 20 && GetLE64(Bytes + 4) == GetLE64(Bytes + 12))
            offer(GetLE64(Bytes + 4));
        if (GetLE32(Bytes + 4) == GetLE32(Bytes + 8))
            offer(GetLE32(Bytes + 4));
        for (int d = 0; d < n; ++d) {
            const int64_t distance = static_cast<int64_t>(distances[d]);
            TStart* start = StartAt(At - distance);
            if (!start || start->Data.Encrypted || !start->Reached || start->Ended)
                continue;
            TDataDescriptor forms[4];
            const int fitting = FittingForms(Bytes, Count, distance, distance, forms);
            if (fitting == 0)
                continue;
            FoldTo(At);
            const uint32_t crc = CrcBetween(start->CrcBefore, Crc, distance);
            for (int i = 0; i < fitting && !start->CrcConfirmed; ++i)
                if (forms[i].Crc32 == crc) {
                    start->CrcConfirmed = true;
                    start->ConfirmedByCrc = forms[i];
                }
        }
    }

    // A record stands at Place: each descriptor form that ends right before it names the start
    // that its compressed size puts that far back, and ends that start's data when its sizes
    // fit that data. Place lies in the window, with the longest form before it.
    void EndDataBefore(int64_t Place) {
        for (const TFormEndingHere& form : FormsEndingHere) {
            const int64_t at = Place - form.Length;
            if (at < WindowStart || at < From)
                continue;
            const uint8_t* bytes = Window.data() + (at - WindowStart);
            if (form.Signed && GetLE32(bytes) != DataDescriptorSignature)
                continue;
            const uint8_t* sizes = bytes + (form.Signed ? 8 : 4);
            const uint64_t compressed = form.Wide ? GetLE64(sizes) : GetLE32(sizes);
            const uint64_t uncompressed = form.Wide ? GetLE64(sizes + 8) : GetLE32(sizes + 4);
            if (compressed > static_cast<uint64_t>(at - From))
                continue;
            TStart* start = StartAt(at - static_cast<int64_t>(compressed));
            if (!start || start->Ended || (start->Data.Encrypted && start->Data.WideSizes != form.Wide))
                continue;
            const uint32_t crc = GetLE32(bytes + (form.Signed ? 4 : 0));
            if (start->Data.Encrypted ? FitsEncryptedData(start->Data, compressed, uncompressed, crc)
                                      : FitsPlainData(compressed, uncompressed, crc))
                End(*start, {crc, static_cast<int64_t>(compressed), static_cast<int64_t>(uncompressed), form.Length});
        }
    }

    // What lies at the next event's place: starts reached, a record place met.
    void MeetEventsHere(const uint8_t* Bytes, int64_t Count) {
        if (At == NextUnreached)
            ReachStartsHere(Bytes, Count);
        if (At == NextPlace)
            PassPlacesUpTo(At);
    }

    void PassPlacesUpTo(int64_t To) {
        for (; PlacesPassed < Places.size() && Places[PlacesPassed] <= To; ++PlacesPassed)
            if (AnyNoted && Places[PlacesPassed] >= At)
                EndDataBefore(Places[PlacesPassed]);
        NextPlace = PlacesPassed < Places.size() ? Places[PlacesPassed] : INT64_MAX;
        Reschedule();
    }

    // Looks on until Start's data is known to end, the bytes run out, or the search passes Start
    // without having noted it (or notes it to be sought otherwise than as Data).
    void Advance(int64_t Start, const TStreamedData& Data, const TScanPump& Pump) {
        TStart* target = StartAt(Start);
        if (target && target->Data != Data)
            return;
        while (!Finished) {
            if (target ? target->Ended : At > Start)
                return;
            FillWindow();
            const int64_t windowEnd = WindowStart + static_cast<int64_t>(Window.size());
            if (windowEnd - At < 12) {
                // No descriptor begins this near the end, but a record or a place here may end one.
                for (int64_t place = At; place <= windowEnd; ++place) {
                    if (AnyNoted && windowEnd - place >= 4 &&
                        RecordSignatureAt(Window.data() + (place - WindowStart)))
                        EndDataBefore(place);
                    if (place == NextPlace)
                        PassPlacesUpTo(place);
                }
                Finished = true;
                return;
            }
            // The places before the window has to be filled again (at the end of the bytes, every
            // place with room for the shortest descriptor); not past Start while it is not noted.
            int64_t end = StreamEnded ? windowEnd - 11 : windowEnd - SearchLookahead + 1;
            if (!target)
                end = std::min(end, Start + 1);
            for (; At < end; ++At) {
                if (--UntilPump == 0) {
                    UntilPump = ScanPumpInterval;
                    if (Pump)
                        Pump();
                }
                const uint8_t* bytes = Window.data() + (At - WindowStart);
                const int64_t count = windowEnd - At;
                if (At == NextEvent)
                    MeetEventsHere(bytes, count);
                if (MayHoldRecord(bytes, count)) {
                    int64_t noted = 0;
                    TStart* header = NoteHeaderAt(bytes, count, noted);
                    CheckDescriptorHere(bytes, count);
                    if (AnyNoted && RecordSignatureAt(bytes))
                        EndDataBefore(At);
                    if (header && noted == Start && !target) {
                        ++At;
                        if (header->Data != Data)
                            return;  // to be sought afresh, as asked
                        target = header;
                        break;  // Start may now be sought beyond itself
                    }
                }
                if (target && target->Ended) {
                    ++At;
                    return;
                }
            }
        }
    }
};

TStreamedDataEnds::TStreamedDataEnds(TScanPump OnPass) : Pump(std::move(OnPass)) {}

TStreamedDataEnds::~TStreamedDataEnds() = default;

void TStreamedDataEnds::AddRecordPlace(int64_t Place) {
    RecordPlaces.push_back(Place);
    Search.reset();
}

bool TStreamedDataEnds::Find(TStream& Stream, int64_t DataStart, TDataDescriptor& Found) {
    return Find(Stream, DataStart, TStreamedData{}, Found);
}

bool TStreamedDataEnds::Find(TStream& Stream, int64_t DataStart, const TStreamedData& Data, TDataDescriptor& Found) {
    if (Search && (Search->Stream != &Stream || DataStart < Search->From))
        Search.reset();
    if (Search) {
        Search->ForgetBefore(DataStart);
        const TSearch::TStart* noted = Search->StartAt(DataStart);
        if (noted ? noted->Data != Data
                  : Search->At > DataStart || DataStart - Search->At > FreshSearchDistance)
            Search.reset();
    }
    for (int round = 0; round < 2; ++round) {
        if (!Search)
            Search = std::make_unique<TSearch>(Stream, DataStart, Data, RecordPlaces);
        Search->Advance(DataStart, Data, Pump);
        if (const TSearch::TStart* start = Search->StartAt(DataStart); start && start->Data == Data) {
            // Not ended by the end of the bytes: what its CRC-32 alone confirmed, if anything.
            if (!start->Ended && !start->CrcConfirmed)
                return false;
            Found = start->Ended ? start->Descriptor : start->ConfirmedByCrc;
            return true;
        }
        Search.reset();  // passed without a note: once more from the data itself
    }
    return false;
}

bool FindDeflatedDataEnd(TStream& Stream, int64_t DataStart, TDataDescriptor& Found, const TScanPump& Pump) {
    // Input in pieces of the pump's interval: one look at the messages per piece.
    constexpr int Block = static_cast<int>(ScanPumpInterval);
    std::vector<uint8_t> in(Block), out(1 << 15);
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
        return false;
    struct TInflateEnd {
        z_stream& z;
        ~TInflateEnd() { inflateEnd(&z); }
    } release{z};
    Stream.SetPosition(DataStart);
    int result = Z_OK;
    while (result != Z_STREAM_END) {
        if (z.avail_in == 0) {
            const int64_t got = ReadRecordBytes(Stream, in.data(), Block);
            if (got == 0)
                break;
            if (Pump && got == Block)
                Pump();
            z.next_in = in.data();
            z.avail_in = static_cast<uInt>(got);
        }
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        result = inflate(&z, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END)
            break;
    }
    if (result != Z_STREAM_END)
        return false;
    const int64_t compressed = static_cast<int64_t>(z.total_in);
    const int64_t uncompressed = static_cast<int64_t>(z.total_out);
    return ReadDataDescriptorAt(Stream, DataStart + compressed, compressed, uncompressed, Found);
}

bool FindStreamedDataEnd(TStream& In, const TZipHeaderInfo& Entry, int64_t DataStart, TStreamedDataEnds& Ends,
                         const TScanPump& Pump, TDataDescriptor& Found) {
    TDataDescriptor empty;
    if (Entry.ReadUncompressedSize() == 0 && ReadDataDescriptorAt(In, DataStart, 0, 0, empty) && empty.Crc32 == 0) {
        Found = empty;
        return true;
    }
    if (Entry.IsEncrypted())
        return !Entry.AesUndecodable && Ends.Find(In, DataStart, StreamedDataOf(Entry), Found);
    switch (Entry.RealCompressionMethod()) {
    case MethodStored:
        return Ends.Find(In, DataStart, Found);
    case MethodDeflated:
        return FindDeflatedDataEnd(In, DataStart, Found, Pump);
    default:
        return false;
    }
}
