#pragma once
// The class-library pieces the system builds on: the assign protocol, component ownership,
// streams with 64-bit positions, and string lists.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/Files.h"
#include "platform/rtl/SysUtils.h"

class TObject {
public:
    virtual ~TObject() = default;
    // The class name as the class library reports it (used in conversion errors).
    virtual std::string ClassName() const { return "TObject"; }
};

class TFiler;

class TPersistent : public TObject {
public:
    std::string ClassName() const override { return "TPersistent"; }
    // Copies Source into this object; an unknown pairing raises EConvertError.
    virtual void Assign(const TPersistent* Source);
    // Lets an object stream properties of its own making; nothing by default.
    virtual void DefineProperties(TFiler* /*Filer*/) {}

protected:
    virtual void AssignTo(TPersistent* Dest) const;
    // "Cannot assign a <source> to a <this>" ("nil" when there is no source).
    [[noreturn]] void AssignError(const TPersistent* Source) const;
};

class TFiler;

enum TComponentStateFlag : unsigned {
    csLoading = 0x01,
    csReading = 0x02,
    csWriting = 0x04,
    csDestroying = 0x08,
    csDesigning = 0x10,
};

class TComponent : public TPersistent {
public:
    explicit TComponent(TComponent* AOwner);
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;
    std::string ClassName() const override { return "TComponent"; }

    TComponent* Owner() const { return FOwner; }
    int ComponentCount() const { return static_cast<int>(FComponents.size()); }
    TComponent* Components(int index) const { return FComponents.at(static_cast<size_t>(index)); }
    TComponent* FindComponent(const std::string& name) const;

    const std::string& Name() const { return FName; }
    void SetName(const std::string& name) { FName = name; }

    // A value of the application's own choosing.
    int Tag = 0;

    unsigned ComponentState() const { return FComponentState; }
    void SetLoading(bool loading);

    // Called after a component was read from a form resource.
    virtual void Loaded();
    // Lets a component stream properties of its own making.
    void DefineProperties(TFiler* Filer) override;

    // Detaches a component from this owner without destroying it.
    void RemoveComponent(TComponent* component);
    void InsertComponent(TComponent* component);

protected:
    unsigned FComponentState = 0;

private:
    TComponent* FOwner = nullptr;
    std::vector<TComponent*> FComponents;
    std::string FName;
};

class TStream;

// The little of streaming that DefineProperties needs: named binary properties.
class TFiler {
public:
    using TStreamProc = std::function<void(TStream& stream)>;
    virtual ~TFiler() = default;
    virtual void DefineBinaryProperty(const std::string& name, TStreamProc ReadData,
                                      TStreamProc WriteData, bool HasData) = 0;
};

enum TSeekOrigin : int { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream : public TObject {
public:
    std::string ClassName() const override { return "TStream"; }
    virtual int64_t Read(void* Buffer, int64_t Count) = 0;
    virtual int64_t Write(const void* Buffer, int64_t Count) = 0;
    virtual int64_t Seek(int64_t Offset, int Origin) = 0;

    // Exact forms: fewer bytes raise EReadError "Stream read error" / EWriteError "Stream write error".
    void ReadBuffer(void* Buffer, int64_t Count);
    void WriteBuffer(const void* Buffer, int64_t Count);
    int64_t CopyFrom(TStream& Source, int64_t Count);

    int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(int64_t Pos) { Seek(Pos, soBeginning); }
    virtual int64_t Size();
    virtual void SetSize(int64_t NewSize);
};

class THandleStream : public TStream {
public:
    explicit THandleStream(THandle AHandle) : FHandle(AHandle) {}
    std::string ClassName() const override { return "THandleStream"; }
    int64_t Read(void* Buffer, int64_t Count) override;
    int64_t Write(const void* Buffer, int64_t Count) override;
    int64_t Seek(int64_t Offset, int Origin) override;
    void SetSize(int64_t NewSize) override;
    // Cuts or extends the file without moving its position.
    void SetSizeKeepingPosition(int64_t NewSize);
    THandle Handle() const { return FHandle; }

protected:
    THandle FHandle;
};

// A handle opened elsewhere, handed to a stream that takes it over; a type of its own so that a
// mode is never taken for a handle.
struct TAdoptHandle {
    THandle Handle;
};

class TFileStream : public THandleStream {
public:
    // Mode is fmCreate or an fmOpen* value; share bits are accepted and mean nothing here.
    TFileStream(const std::string& AFileName, unsigned Mode);
    // Takes over a handle opened elsewhere under that name; it closes with the stream.
    TFileStream(const std::string& AFileName, TAdoptHandle Adopted)
        : THandleStream(Adopted.Handle), FFileName(AFileName) {}
    ~TFileStream() override;
    std::string ClassName() const override { return "TFileStream"; }
    const std::string& FileName() const { return FFileName; }

private:
    std::string FFileName;
};

class TMemoryStream : public TStream {
public:
    std::string ClassName() const override { return "TMemoryStream"; }
    int64_t Read(void* Buffer, int64_t Count) override;
    int64_t Write(const void* Buffer, int64_t Count) override;
    int64_t Seek(int64_t Offset, int Origin) override;
    int64_t Size() override { return static_cast<int64_t>(FData.size()); }
    void SetSize(int64_t NewSize) override;
    void Clear();
    uint8_t* Memory() { return FData.data(); }
    const std::vector<uint8_t>& Bytes() const { return FData; }
    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName);

private:
    std::vector<uint8_t> FData;
    int64_t FPosition = 0;
};

enum TDuplicates { dupIgnore, dupAccept, dupError };

class TStrings : public TPersistent {
public:
    std::string ClassName() const override { return "TStrings"; }
    virtual int Count() const = 0;
    virtual const std::string& Strings(int index) const = 0;
    virtual void PutString(int index, const std::string& s) = 0;
    virtual TObject* Objects(int index) const = 0;
    virtual void PutObject(int index, TObject* object) = 0;
    virtual int AddObject(const std::string& s, TObject* object) = 0;
    virtual void Insert(int index, const std::string& s) = 0;
    virtual void Delete(int index) = 0;
    virtual void Clear() = 0;
    virtual int IndexOf(const std::string& s) const;

    int Add(const std::string& s) { return AddObject(s, nullptr); }
    void AddStrings(const TStrings& other);
    // Lines joined with CR LF, each line ended.
    std::string Text() const;
    void SetText(const std::string& text);
    void Assign(const TPersistent* Source) override;
};

class TStringList : public TStrings {
public:
    std::string ClassName() const override { return "TStringList"; }
    int Count() const override { return static_cast<int>(FItems.size()); }
    const std::string& Strings(int index) const override;
    void PutString(int index, const std::string& s) override;
    TObject* Objects(int index) const override;
    void PutObject(int index, TObject* object) override;
    int AddObject(const std::string& s, TObject* object) override;
    void Insert(int index, const std::string& s) override;
    void Delete(int index) override;
    void Clear() override;
    int IndexOf(const std::string& s) const override;

    // Binary search of a sorted list: true when found; index is the match or the insert place.
    bool Find(const std::string& s, int& index) const;
    void Sort();

    bool Sorted() const { return FSorted; }
    void SetSorted(bool value);
    TDuplicates Duplicates = dupIgnore;
    // Case-insensitive by default, folding a-z only.
    bool CaseSensitive = false;

private:
    struct Item {
        std::string text;
        TObject* object;
    };
    int CompareStrings(const std::string& a, const std::string& b) const;
    void CheckIndex(int index) const;
    std::vector<Item> FItems;
    bool FSorted = false;
};
