// The sorted catalogue: a key-sorted list of entries with the comparison of each sort order.
#include "reader/arZipObj.h"

// ---- stubs, being filled in ----
TSortedZip::TSortedZip(TSortedDuplicates ADuplicates) : TSortedObjectList(ADuplicates) {}
int32_t TSortedZip::AddItem(TObject* Item) { return TSortedObjectList::AddItem(Item); }
int TSortedZip::CompareKeys(TObject*, TObject*) const { return -1; }
