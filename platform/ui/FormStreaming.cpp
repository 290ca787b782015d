/*
 * Turns the text form of a form resource into a tree of TResourceObject and reads that tree into a
 * live form. A one-token-lookahead tokenizer feeds a recursive-descent parser. Two process-wide
 * registries hold component classes (a factory plus one writer per property name) and resource
 * texts by name. ReadFormResource registers the standard classes, sends the root's properties to
 * the form through the "TForm" writers, creates the child components depth-first, and then calls
 * Loaded. Kind mismatches raise EReadError "Invalid property value", and WriteProperties adds the
 * object and property name in front of that message.
 */
#include "platform/ui/FormStreaming.h"

#include <cctype>

#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/TeProgressBar.h"

// ---- values -------------------------------------------------------------------------------

namespace {
// Marked [[noreturn]] so that callers such as AsBoolean and Enumerated can end on this call
// without a return statement.
[[noreturn]] void InvalidValue() { throw EReadError("Invalid property value"); }
}  // namespace

int64_t TResourceValue::AsInteger() const {
    if (Kind != vkInteger) InvalidValue();
    return Integer;
}

bool TResourceValue::AsBoolean() const {
    // Only the identifiers True and False are accepted, and the case must match exactly; a string
    // 'True' or the integer 1 raises "Invalid property value".
    if (Kind == vkIdentifier && Text == "True") return true;
    if (Kind == vkIdentifier && Text == "False") return false;
    InvalidValue();
}

const std::string& TResourceValue::AsString() const {
    if (Kind != vkString) InvalidValue();
    return Text;
}

const std::string& TResourceValue::AsIdentifier() const {
    if (Kind != vkIdentifier) InvalidValue();
    return Text;
}

// ---- parser -------------------------------------------------------------------------------

namespace {

// Line is the line on which the token starts, and error messages report it; Integer is meaningful
// only for tkInteger, and Text holds the identifier, the decoded string or the symbol character.
struct TToken {
    enum TKind { tkEnd, tkIdent, tkInteger, tkString, tkSymbol } Kind = tkEnd;
    std::string Text;
    int64_t Integer = 0;
    int Line = 1;
};

// Encodes one code point as UTF-8 in 1 to 4 bytes. For example, 233 is below 0x800, so it becomes
// 0xC0|(233>>6)=0xC3 followed by 0x80|(233&0x3F)=0xA9. The only caller has already limited cp to
// 0x10FFFF.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The parser keeps a reference to the caller's text, so that text must outlive it. FToken always
// holds the current, not yet consumed token; the constructor primes it.
class TResourceParser {
public:
    explicit TResourceParser(const std::string& text) : FText(text) { Next(); }

    // Grammar: object Name: Class, then any mix of properties and nested objects, then end. A word
    // in property position is tested for end and object first, so neither can be used as a
    // property name. If end is missing, TakeIdent fails at the end-of-text token.
    TResourceObject ParseObject() {
        ExpectIdent("object");
        TResourceObject object;
        object.Name = TakeIdent();
        ExpectSymbol(":");
        object.ClassName = TakeIdent();
        for (;;) {
            if (IsIdent("end")) {
                Next();
                return object;
            }
            if (IsIdent("object")) {
                object.Children.push_back(ParseObject());
                continue;
            }
            TResourceProperty property;
            property.Name = TakeIdent();
            ExpectSymbol("=");
            property.Value = ParseValue();
            object.Properties.push_back(std::move(property));
        }
    }

    // Anything after the root object's end, even a second object, is a syntax error.
    void ExpectEnd() {
        if (FToken.Kind != TToken::tkEnd) Fail();
    }

private:
    // The current token decides the value's kind. Sets hold identifiers separated by commas: []
    // and a trailing comma as in [a,] are both accepted. Lists hold strings with no separators,
    // and each entry may itself be joined with +.
    TResourceValue ParseValue() {
        TResourceValue value;
        switch (FToken.Kind) {
            case TToken::tkInteger:
                value.Kind = TResourceValue::vkInteger;
                value.Integer = FToken.Integer;
                Next();
                return value;
            case TToken::tkString:
                value.Kind = TResourceValue::vkString;
                value.Text = TakeString();
                return value;
            case TToken::tkIdent:
                value.Kind = TResourceValue::vkIdentifier;
                value.Text = TakeIdent();
                return value;
            case TToken::tkSymbol:
                if (FToken.Text == "[") {
                    Next();
                    value.Kind = TResourceValue::vkSet;
                    while (!IsSymbol("]")) {
                        value.Items.push_back(TakeIdent());
                        if (IsSymbol(",")) Next();
                        else if (!IsSymbol("]")) Fail();
                    }
                    Next();
                    return value;
                }
                if (FToken.Text == "(") {
                    Next();
                    value.Kind = TResourceValue::vkList;
                    while (!IsSymbol(")")) {
                        if (FToken.Kind != TToken::tkString) Fail();
                        value.Items.push_back(TakeString());
                    }
                    Next();
                    return value;
                }
                break;
            case TToken::tkEnd: break;
        }
        // Reached for any symbol other than [ or (, for example = or ), and for end of text.
        Fail();
    }

    // Adjacent pieces form one token; pieces joined with + form one string.
    std::string TakeString() {
        std::string text = FToken.Text;
        Next();
        // A + must be followed by another string: 'ab' + 'cd' yields abcd, while 'ab' + 5 fails on
        // the integer's line.
        while (IsSymbol("+")) {
            Next();
            if (FToken.Kind != TToken::tkString) Fail();
            text += FToken.Text;
            Next();
        }
        return text;
    }

    std::string TakeIdent() {
        if (FToken.Kind != TToken::tkIdent) Fail();
        std::string text = FToken.Text;
        Next();
        return text;
    }
    bool IsIdent(const char* word) const { return FToken.Kind == TToken::tkIdent && FToken.Text == word; }
    bool IsSymbol(const char* s) const { return FToken.Kind == TToken::tkSymbol && FToken.Text == s; }
    void ExpectIdent(const char* word) {
        if (!IsIdent(word)) Fail();
        Next();
    }
    void ExpectSymbol(const char* s) {
        if (!IsSymbol(s)) Fail();
        Next();
    }
    // The reported line is the start of the current token, or the last line of the text when the
    // input has run out.
    [[noreturn]] void Fail() const {
        throw EReadError("Invalid form resource: syntax error on line " + std::to_string(FToken.Line));
    }

    // Returns '\0' past the end of the text, and every character test here rejects it, so the
    // scanning loops stop at the end without a bounds check of their own.
    char Peek(size_t ahead = 0) const { return FPos + ahead < FText.size() ? FText[FPos + ahead] : '\0'; }

    // Skips whitespace and counts newlines so that each token knows its line; at the end of the
    // text the token stays tkEnd.
    void Next() {
        while (FPos < FText.size() && std::isspace(static_cast<unsigned char>(FText[FPos]))) {
            if (FText[FPos] == '\n') ++FLine;
            ++FPos;
        }
        FToken = TToken{};
        FToken.Line = FLine;
        if (FPos >= FText.size()) return;
        const char c = FText[FPos];
        // Identifiers may contain dots, so Font.Height arrives as one token and matches the dotted
        // writer names directly.
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            const size_t start = FPos;
            while (std::isalnum(static_cast<unsigned char>(Peek())) || Peek() == '_' || Peek() == '.') ++FPos;
            FToken.Kind = TToken::tkIdent;
            FToken.Text = FText.substr(start, FPos - start);
            return;
        }
        // A minus sign starts an integer only when a digit follows at once: -5 is an integer,
        // while "- 5" fails because - is not a symbol. A value outside the int64 range makes stoll
        // throw, and that becomes a syntax error.
        if (std::isdigit(static_cast<unsigned char>(c)) || (c == '-' && std::isdigit(static_cast<unsigned char>(Peek(1))))) {
            const size_t start = FPos++;
            while (std::isdigit(static_cast<unsigned char>(Peek()))) ++FPos;
            FToken.Kind = TToken::tkInteger;
            try {
                FToken.Integer = std::stoll(FText.substr(start, FPos - start));
            } catch (const std::exception&) {
                Fail();
            }
            return;
        }
        // Quoted pieces and #nnn pieces written with no space between them merge into one token,
        // so 'a'#13#10'b' is a single string. A quoted piece may not run past a newline or the end
        // of the text, and '' inside one stands for a single quote, as in 'it''s'.
        if (c == '\'' || c == '#') {
            FToken.Kind = TToken::tkString;
            while (Peek() == '\'' || Peek() == '#') {
                if (Peek() == '\'') {
                    ++FPos;
                    for (;;) {
                        if (FPos >= FText.size() || Peek() == '\n') Fail();
                        if (Peek() == '\'') {
                            if (Peek(1) == '\'') {
                                FToken.Text += '\'';
                                FPos += 2;
                                continue;
                            }
                            ++FPos;
                            break;
                        }
                        FToken.Text += FText[FPos++];
                    }
                } else {
                    ++FPos;
                    uint32_t cp = 0;
                    int digits = 0;
                    // Decimal digits only. The loop stops as soon as cp exceeds 0x10FFFF, which
                    // keeps cp from overflowing on a long run of digits; a lone # or a code above
                    // 0x10FFFF fails.
                    while (std::isdigit(static_cast<unsigned char>(Peek())) && cp <= 0x10FFFF) {
                        cp = cp * 10 + static_cast<uint32_t>(Peek() - '0');
                        ++FPos;
                        ++digits;
                    }
                    if (digits == 0 || cp > 0x10FFFF) Fail();
                    AppendUtf8(FToken.Text, cp);
                }
            }
            return;
        }
        // Each symbol is a single character; any other character, such as ; or a stray -, is a
        // syntax error.
        if (c == '=' || c == ':' || c == '[' || c == ']' || c == ',' || c == '(' || c == ')' || c == '+') {
            FToken.Kind = TToken::tkSymbol;
            FToken.Text = std::string(1, c);
            ++FPos;
            return;
        }
        Fail();
    }

    const std::string& FText;
    size_t FPos = 0;
    int FLine = 1;
    TToken FToken;
};

}  // namespace

// Reads exactly one root object and rejects trailing tokens; the text reference is needed only
// during this call.
TResourceObject ParseFormResource(const std::string& text) {
    TResourceParser parser(text);
    TResourceObject root = parser.ParseObject();
    parser.ExpectEnd();
    return root;
}

// ---- registries ---------------------------------------------------------------------------

namespace {

// Function-local statics are constructed on their first call, so registrations made at any time
// find the map ready.
std::map<std::string, TComponentClass>& Classes() {
    static std::map<std::string, TComponentClass> classes;
    return classes;
}

std::map<std::string, std::string>& Resources() {
    static std::map<std::string, std::string> resources;
    return resources;
}

// Guards writers against being applied to the wrong class: a control writer that meets a component
// which is not a TControl raises "Invalid property value" rather than a bad cast.
template <typename T>
T* As(TComponent* instance) {
    T* typed = dynamic_cast<T*>(instance);
    if (typed == nullptr) InvalidValue();
    return typed;
}

// Narrows to the int range, so 3000000000 raises "Invalid property value" instead of wrapping.
int AsInt(const TResourceValue& v) {
    const int64_t i = v.AsInteger();
    if (i < INT32_MIN || i > INT32_MAX) InvalidValue();
    return static_cast<int>(i);
}

// Resolves a handler name through the root form. The base TForm::MethodAddress returns an empty
// handler for every name, so a form class must override it before OnCreate, OnDestroy or OnTimer
// can load; a null Root fails as well.
TNotifyEvent Handler(const TResourceValue& v, TReaderContext& context) {
    TNotifyEvent handler = context.Root != nullptr ? context.Root->MethodAddress(v.AsIdentifier()) : TNotifyEvent{};
    if (!handler) InvalidValue();
    return handler;
}

// Linear search with case-sensitive names; a value that is not an identifier fails inside
// AsIdentifier, and an unknown name fails after the loop.
template <typename E>
E Enumerated(const TResourceValue& v, std::initializer_list<std::pair<const char*, E>> names) {
    for (const auto& [name, value] : names)
        if (v.AsIdentifier() == name) return value;
    InvalidValue();
}

// The writers shared by TImage and TTeProgressBar; each class adds its own writers to the map
// afterwards.
void AddControlWriters(std::map<std::string, TPropertyWriter>& w) {
    w["Left"] = [](TComponent* c, const TResourceValue& v, TReaderContext&) { As<TControl>(c)->SetLeft(AsInt(v)); };
    w["Top"] = [](TComponent* c, const TResourceValue& v, TReaderContext&) { As<TControl>(c)->SetTop(AsInt(v)); };
    w["Width"] = [](TComponent* c, const TResourceValue& v, TReaderContext&) { As<TControl>(c)->SetWidth(AsInt(v)); };
    w["Height"] = [](TComponent* c, const TResourceValue& v, TReaderContext&) { As<TControl>(c)->SetHeight(AsInt(v)); };
    w["Visible"] = [](TComponent* c, const TResourceValue& v, TReaderContext&) { As<TControl>(c)->SetVisible(v.AsBoolean()); };
    w["Align"] = [](TComponent* c, const TResourceValue& v, TReaderContext&) {
        TAlign align = alNone;
        if (!IdentToAlign(v.AsIdentifier(), align)) InvalidValue();
        As<TControl>(c)->SetAlign(align);
    };
}

// An integer is taken as the colour itself; otherwise the identifier must be a colour name that
// IdentToColor knows.
TColor ColorValue(const TResourceValue& v) {
    if (v.Kind == TResourceValue::vkInteger) return static_cast<TColor>(v.Integer);
    TColor color = 0;
    if (!IdentToColor(v.AsIdentifier(), color)) InvalidValue();
    return color;
}

std::map<std::string, TPropertyWriter> FormWriters() {
    std::map<std::string, TPropertyWriter> w;
    w["Left"] = [](TComponent* c, const TResourceValue& v, TReaderContext&) { As<TForm>(c)->SetLeft(AsInt(v)); };
    w["Top"] = [](TComponent* c, const TResourceValue& v, TReaderContext&) { As<TForm>(c)->SetTop(AsInt(v)); };
    w["Caption"] = [](TComponent* c, const TResourceValue& v, TReaderContext&) { As<TForm>(c)->SetCaption(v.AsString()); };
    w["ClientWidth"] = [](TComponent* c, const TResourceValue& v, TReaderContext&) { As<TForm>(c)->SetClientWidth(AsInt(v)); };
    w["ClientHeight"] = [](TComponent* c, const TResourceValue& v, TReaderContext&) { As<TForm>(c)->SetClientHeight(AsInt(v)); };
    w["Color"] = [](TComponent* c, const TResourceValue& v, TReaderContext&) { As<TForm>(c)->SetColor(ColorValue(v)); };
    // Each set member is wrapped as an identifier value so that Enumerated can check it, and its
    // bit is ORed in: [] gives no icons, and a repeated member changes nothing.
    w["BorderIcons"] = [](TComponent* c, const TResourceValue& v, TReaderContext&) {
        if (v.Kind != TResourceValue::vkSet) InvalidValue();
        TBorderIcons icons = 0;
        for (const std::string& item : v.Items) {
            TResourceValue one;
            one.Kind = TResourceValue::vkIdentifier;
            one.Text = item;
            icons |= Enumerated<unsigned>(one, {{"biSystemMenu", biSystemMenu}, {"biMinimize", biMinimize},
                                                {"biMaximize", biMaximize}, {"biHelp", biHelp}});
        }
        As<TForm>(c)->SetBorderIcons(icons);
    };
    w["BorderStyle"] = [](TComponent* c, const TResourceValue& v, TReaderContext&) {
        As<TForm>(c)->SetBorderStyle(Enumerated<TBorderStyle>(
            v, {{"bsNone", bsNone}, {"bsSingle", bsSingle}, {"bsSizeable", bsSizeable}, {"bsDialog", bsDialog},
                {"bsToolWindow", bsToolWindow}, {"bsSizeToolWin", bsSizeToolWin}}));
    };
    w["Position"] = [](TComponent* c, const TResourceValue& v, TReaderContext&) {
        As<TForm>(c)->SetPosition(Enumerated<TPosition>(
            v, {{"poDesigned", poDesigned}, {"poDefault", poDefault}, {"poDefaultPosOnly", poDefaultPosOnly},
                {"poDefaultSizeOnly", poDefaultSizeOnly}, {"poScreenCenter", poScreenCenter},
                {"poDesktopCenter", poDesktopCenter}, {"poMainFormCenter", poMainFormCenter},
                {"poOwnerFormCenter", poOwnerFormCenter}}));
    };
    // Accepts either a number or one of three charset names, each mapped to its fixed number.
    w["Font.Charset"] = [](TComponent* c, const TResourceValue& v, TReaderContext&) {
        As<TForm>(c)->Font.Charset = v.Kind == TResourceValue::vkInteger
                                         ? AsInt(v)
                                         : Enumerated<int>(v, {{"ANSI_CHARSET", 0}, {"DEFAULT_CHARSET", 1},
                                                               {"GB2312_CHARSET", 134}});
    };
    w["Font.Color"] = [](TComponent* c, const TResourceValue& v, TReaderContext&) { As<TForm>(c)->Font.Color = ColorValue(v); };
    w["Font.Height"] = [](TComponent* c, const TResourceValue& v, TReaderContext&) { As<TForm>(c)->Font.Height = AsInt(v); };
    w["Font.Name"] = [](TComponent* c, const TResourceValue& v, TReaderContext&) { As<TForm>(c)->Font.Name = v.AsString(); };
    // The style names are stored as written, without checking each member.
    w["Font.Style"] = [](TComponent* c, const TResourceValue& v, TReaderContext&) {
        if (v.Kind != TResourceValue::vkSet) InvalidValue();
        As<TForm>(c)->Font.Style = v.Items;
    };
    w["OldCreateOrder"] = [](TComponent* c, const TResourceValue& v, TReaderContext&) { As<TForm>(c)->OldCreateOrder = v.AsBoolean(); };
    w["PixelsPerInch"] = [](TComponent* c, const TResourceValue& v, TReaderContext&) { As<TForm>(c)->PixelsPerInch = AsInt(v); };
    w["TextHeight"] = [](TComponent* c, const TResourceValue& v, TReaderContext&) { As<TForm>(c)->TextHeight = AsInt(v); };
    w["OnCreate"] = [](TComponent* c, const TResourceValue& v, TReaderContext& x) { As<TForm>(c)->OnCreate = Handler(v, x); };
    w["OnDestroy"] = [](TComponent* c, const TResourceValue& v, TReaderContext& x) { As<TForm>(c)->OnDestroy = Handler(v, x); };
    return w;
}

// Runs only once. registerIfAbsent leaves any class the program registered earlier under the same
// name in place. "TForm" has no factory, so a child object of that class fails with
// EClassNotFound.
void RegisterStandardClasses() {
    static bool done = false;
    if (done) return;
    done = true;
    auto registerIfAbsent = [](const std::string& name, TComponentClass cls) {
        if (FindComponentClass(name) == nullptr) RegisterComponentClass(name, std::move(cls));
    };

    registerIfAbsent("TForm", {nullptr, FormWriters()});

    TComponentClass timer;
    timer.Create = [](TComponent* owner) { return new TTimer(owner); };
    timer.Writers["Enabled"] = [](TComponent* c, const TResourceValue& v, TReaderContext&) { As<TTimer>(c)->SetEnabled(v.AsBoolean()); };
    timer.Writers["Interval"] = [](TComponent* c, const TResourceValue& v, TReaderContext&) {
        const int64_t ms = v.AsInteger();
        // Any value from 0 to UINT32_MAX is accepted; 0 keeps TTimer::UpdateTimer from arming,
        // because it requires an interval above zero.
        if (ms < 0 || ms > UINT32_MAX) InvalidValue();
        As<TTimer>(c)->SetInterval(static_cast<unsigned>(ms));
    };
    timer.Writers["OnTimer"] = [](TComponent* c, const TResourceValue& v, TReaderContext& x) { As<TTimer>(c)->SetOnTimer(Handler(v, x)); };
    registerIfAbsent("TTimer", std::move(timer));

    TComponentClass image;
    image.Create = [](TComponent* owner) { return new TImage(owner); };
    AddControlWriters(image.Writers);
    registerIfAbsent("TImage", std::move(image));

    TComponentClass bar;
    bar.Create = [](TComponent* owner) { return new TTeProgressBar(owner); };
    AddControlWriters(bar.Writers);
    bar.Writers["Position"] = [](TComponent* c, const TResourceValue& v, TReaderContext&) { As<TTeProgressBar>(c)->SetPosition(AsInt(v)); };
    bar.Writers["Min"] = [](TComponent* c, const TResourceValue& v, TReaderContext&) { As<TTeProgressBar>(c)->SetMin(AsInt(v)); };
    bar.Writers["Max"] = [](TComponent* c, const TResourceValue& v, TReaderContext&) { As<TTeProgressBar>(c)->SetMax(AsInt(v)); };
    bar.Writers["BorderWidth"] = [](TComponent* c, const TResourceValue& v, TReaderContext&) { As<TTeProgressBar>(c)->SetBorderWidth(AsInt(v)); };
    bar.Writers["ShowBorder"] = [](TComponent* c, const TResourceValue& v, TReaderContext&) { As<TTeProgressBar>(c)->SetShowBorder(v.AsBoolean()); };
    bar.Writers["Smooth"] = [](TComponent* c, const TResourceValue& v, TReaderContext&) { As<TTeProgressBar>(c)->Smooth = v.AsBoolean(); };
    bar.Writers["ThemeObject"] = [](TComponent* c, const TResourceValue& v, TReaderContext&) { As<TTeProgressBar>(c)->ThemeObject = v.AsString(); };
    bar.Writers["Orientation"] = [](TComponent* c, const TResourceValue& v, TReaderContext&) {
        As<TTeProgressBar>(c)->SetOrientation(
            Enumerated<TProgressBarOrientation>(v, {{"pbHorizontal", pbHorizontal}, {"pbVertical", pbVertical}}));
    };
    registerIfAbsent("TTeProgressBar", std::move(bar));
}

// Properties are applied in the order the resource lists them. Only EReadError gets the object and
// property name in front of its message; other exceptions pass through unchanged.
void WriteProperties(TComponent* instance, const TResourceObject& object,
                     const std::map<std::string, TPropertyWriter>& writers, TReaderContext& context) {
    for (const TResourceProperty& property : object.Properties) {
        const auto it = writers.find(property.Name);
        if (it == writers.end()) {
            // The designer stores where it showed a non-visual component; it means nothing here.
            if (dynamic_cast<TControl*>(instance) == nullptr && dynamic_cast<TForm*>(instance) == nullptr &&
                (property.Name == "Left" || property.Name == "Top"))
                continue;
            // For example: Error reading Timer1.Foo: Property Foo does not exist.
            throw EReadError("Error reading " + object.Name + "." + property.Name + ": Property " + property.Name +
                             " does not exist");
        }
        try {
            it->second(instance, property.Value, context);
        } catch (const EReadError& error) {
            throw EReadError("Error reading " + object.Name + "." + property.Name + ": " + error.Message());
        }
    }
}

// Depth-first. Every component is owned by and parented to the form itself, not to the object it
// is nested in. created ends up in pre-order, which becomes the Loaded order. A component created
// before an error stays owned by the form, and the form's destructor deletes it.
void ReadChildren(TForm* form, const TResourceObject& parent, TReaderContext& context,
                  std::vector<TComponent*>& created) {
    for (const TResourceObject& child : parent.Children) {
        const TComponentClass* cls = FindComponentClass(child.ClassName);
        if (cls == nullptr || !cls->Create) throw EClassNotFound("Class " + child.ClassName + " not found");
        TComponent* component = cls->Create(form);
        created.push_back(component);
        component->SetName(child.Name);
        // Loading is set before any property is written, and before the control joins its parent.
        component->SetLoading(true);
        if (auto* control = dynamic_cast<TControl*>(component)) control->SetParent(form);
        // Lets a form subclass bind the component to a field by its name; the base TForm does
        // nothing here.
        form->SetFieldAddress(child.Name, component);
        WriteProperties(component, child, cls->Writers, context);
        ReadChildren(form, child, context, created);
    }
}

}  // namespace

// Assigning replaces an entry of the same name.
void RegisterComponentClass(const std::string& className, TComponentClass componentClass) {
    Classes()[className] = std::move(componentClass);
}

// The pointer refers into the registry; std::map nodes do not move when other names are added, but
// re-registering the same name changes what the pointer sees.
const TComponentClass* FindComponentClass(const std::string& className) {
    const auto it = Classes().find(className);
    return it == Classes().end() ? nullptr : &it->second;
}

// TForm looks resources up by ResourceName, which is its ClassName in upper case, so texts must be
// registered under that key.
void RegisterFormResource(const std::string& name, std::string text) { Resources()[name] = std::move(text); }

const std::string* FindFormResource(const std::string& name) {
    const auto it = Resources().find(name);
    return it == Resources().end() ? nullptr : &it->second;
}

// The root's class must equal form->ClassName() exactly. If any step throws, no Loaded call is
// made, and the components created so far remain owned by the form.
void ReadFormResource(TForm* form, const TResourceObject& resource) {
    RegisterStandardClasses();
    if (resource.ClassName != form->ClassName()) throw EReadError("Invalid stream format");
    TReaderContext context{form};
    std::vector<TComponent*> created;
    form->SetLoading(true);
    form->SetName(resource.Name);
    // After RegisterStandardClasses some "TForm" entry always exists, whether the standard one or
    // an earlier registration, so this lookup is not null.
    WriteProperties(form, resource, FindComponentClass("TForm")->Writers, context);
    ReadChildren(form, resource, context, created);
    // Every component is loaded before the form, so the form's Loaded sees its children already
    // complete.
    for (TComponent* component : created) component->Loaded();
    form->Loaded();
}
