#pragma once
// Object containers of the reader: a growable list of object references that may own its
// items, a key-sorted list on top of it, and the class registry through which a list saves
// and restores its items in a compact binary form.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"

// Largest slot count, so that the array's byte size stays within a signed 32-bit count.
constexpr int32_t MaxObjectListCapacity = 0x1FFFFFFE;

class TObjectList : public TPersistent {
public:
    TObjectList();
    ~TObjectList() override;
    TObjectList(const TObjectList&) = delete;
    TObjectList& operator=(const TObjectList&) = delete;
    std::string ClassName() const override { return "TObjectList"; }

    // Defines the binary property "ObjectContainer", stored only when the list holds items.
    void DefineProperties(TFiler* Filer) override;

    [[noreturn]] virtual void RaiseIndexError(int32_t Value) const;
    virtual void GrowCapacity();
    virtual void PutItem(int32_t Index, TObject* Item);
    virtual void FreeItem(TObject* Item);
    virtual int32_t AddItem(TObject* Item);
    virtual void ClearItems();
    virtual int32_t IndexOfItem(TObject* Item) const;
    virtual void InsertItem(int32_t Index, TObject* Item);
    virtual void ReadItems(TStream& Stream);
    virtual void WriteItems(TStream& Stream);
    virtual TObject* FirstItem() const;
    virtual TObject* LastItem() const;
    // The item after (Next) or before the given one; no object stands for "before the first".
    virtual TObject* NeighbourItem(TObject* Item, bool Next) const;

    void FreeAllItems();
    TObject* GetItem(int32_t Index) const;
    void SetItemCapacity(int32_t NewCapacity);
    void SetItemCount(int32_t NewCount);
    // Raises the capacity at once to what GrowCapacity's steps reach before Count items no
    // longer fit, so that appending up to Count items moves the slots no more.
    void ReserveGrownCapacity(int32_t Count);

    int32_t ItemCount() const { return FItemCount; }
    int32_t ItemCapacity() const { return FItemCapacity; }

    // When true, FreeItem destroys the object it is given.
    bool OwnsItems = true;

protected:
    // The list's slots as they are, for descendants that search them directly.
    TObject* const* Items() const { return FItems; }

private:
    TObject** FItems = nullptr;
    int32_t FItemCount = 0;
    int32_t FItemCapacity = 0;
};

// What inserting an item whose key is already present does.
enum TSortedDuplicates : uint8_t {
    sdIgnore = 0,  // not inserted, not freed
    sdAccept = 1,  // inserted before the leftmost equal key
    sdError = 2,   // EListError "Duplicate Object index"
};

class TSortedObjectList : public TObjectList {
public:
    explicit TSortedObjectList(TSortedDuplicates ADuplicates);
    std::string ClassName() const override { return "TSortedObjectList"; }

    void PutItem(int32_t Index, TObject* Item) override;
    // Places the item by its key; always returns 0.
    int32_t AddItem(TObject* Item) override;
    // Finds an item with an equal key, which need not be the same reference.
    int32_t IndexOfItem(TObject* Item) const override;
    // The index is ignored: the key decides the position.
    void InsertItem(int32_t Index, TObject* Item) override;
    void ReadItems(TStream& Stream) override;
    void WriteItems(TStream& Stream) override;

    // The key of an item: the item itself unless a descendant derives one.
    virtual TObject* ItemKey(TObject* Item) const;
    // Negative when ListKey sorts before SoughtKey, 0 when equal, positive after.
    virtual int CompareKeys(TObject* ListKey, TObject* SoughtKey) const = 0;
    // Binary search; Index is the found position or the insertion point.
    virtual bool FindKey(TObject* Key, int32_t& Index) const;

    TSortedDuplicates Duplicates;
};

// ---- class registry ----------------------------------------------------------------------

// Reads or writes an object's own data.
using TObjectStreamProc = std::function<void(TObject* Object, TStream& Stream)>;
// Makes a blank instance of a registered class.
using TObjectClassRef = std::function<TObject*()>;

class tRegisterRec : public TObject {
public:
    std::string ClassName() const override { return "tRegisterRec"; }
    TObjectClassRef RegisteredClass;
    TObjectStreamProc LoadProc;
    TObjectStreamProc StoreProc;
};

// Class name -> tRegisterRec (attached object); sorted, duplicates ignored, case folded.
// Lives from start-up to shut-down, which frees every record in it.
TStringList& ClassRegistry();

// Enters a class under its name; a name already present keeps its first record.
void RegisterObjectClass(const std::string& ClassName, TObjectClassRef RegisteredClass,
                         TObjectStreamProc LoadProc, TObjectStreamProc StoreProc);

tRegisterRec* FindRegisteredClass(const std::string& ClassName);
TObject* CreateRegisteredObject(const std::string& ClassName, TObjectStreamProc& LoadProc);
TObject* ReadObjectFromStream(TStream& Stream);
void WriteObjectToStream(TObject* Object, TStream& Stream);
