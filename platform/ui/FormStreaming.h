#pragma once
// Component streaming from form resources. A form resource is the text form of a class-library
// form stream:
//
//   object Form1: TForm1
//     Caption = 'Title'
//     Font.Style = []
//     object Timer1: TTimer
//       Interval = 1000
//     end
//   end
//
// Values are integers, strings ('...' with '' for a quote, #nnn for a character given by its
// code point, pieces joined with +), identifiers (True, clWhite, a handler's name), sets
// ([a, b]) and string lists (( 'line' 'line' )). Reading creates each component with the form
// as its owner, writes each property through the writer registered for it, and calls Loaded
// on every component once all of them are read.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/Classes.h"

class TForm;

struct TResourceValue {
    enum TKind { vkInteger, vkString, vkIdentifier, vkSet, vkList };
    TKind Kind = vkInteger;
    int64_t Integer = 0;
    std::string Text;                // string or identifier
    std::vector<std::string> Items;  // set members or list lines

    // Each raises EReadError "Invalid property value" when the kind does not fit.
    int64_t AsInteger() const;
    bool AsBoolean() const;
    const std::string& AsString() const;
    const std::string& AsIdentifier() const;
};

struct TResourceProperty {
    std::string Name;  // may be dotted: Font.Height
    TResourceValue Value;
};

struct TResourceObject {
    std::string Name;
    std::string ClassName;
    std::vector<TResourceProperty> Properties;
    std::vector<TResourceObject> Children;
};

// Parses the text; EReadError with the line number on a syntax error.
TResourceObject ParseFormResource(const std::string& text);

// The context a property writer sees: the form being read, for looking up handlers by name.
struct TReaderContext {
    TForm* Root = nullptr;
};

using TPropertyWriter = std::function<void(TComponent* instance, const TResourceValue& value, TReaderContext& context)>;
using TComponentFactory = std::function<TComponent*(TComponent* owner)>;

struct TComponentClass {
    TComponentFactory Create;
    std::map<std::string, TPropertyWriter> Writers;
};

// Makes a class known to the streaming (a later registration of the same name replaces it).
void RegisterComponentClass(const std::string& className, TComponentClass componentClass);
// nullptr when the class is not registered.
const TComponentClass* FindComponentClass(const std::string& className);

// Stores a form resource under its name (the form class name in upper case).
void RegisterFormResource(const std::string& name, std::string text);
// nullptr when there is none.
const std::string* FindFormResource(const std::string& name);

// Reads the resource into the form: the root object's properties go to the form (through the
// writers of "TForm"), each child object becomes a component owned by the form.
void ReadFormResource(TForm* form, const TResourceObject& resource);
