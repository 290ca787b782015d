/*
 * Tests the path from form resource text to a live form, and several controls and dialog helpers.
 * The resource-text tests give text to ParseFormResource and check the value kinds, the nesting
 * and the line number named in syntax errors. The streaming tests register a probe class whose
 * factory, property writer and Loaded hook add lines to one shared journal. A form whose class
 * name matches a registered resource is then built, and the journal shows the order in which
 * components are created, written, loaded and handed to OnCreate. The remaining tests check
 * progress bar clamping and fill, timer arming, message box button order and file chooser filter
 * conversion.
 */
#include <gtest/gtest.h>

#include "platform/os/MessageBox.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/FormStreaming.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StandardDialogs.h"
#include "platform/ui/TeProgressBar.h"

namespace {

// ---- the resource text --------------------------------------------------------------------

struct ValueCase {
    // Value text that goes after `P = ` in a one-property object; the other fields give what the
    // parsed value must hold, with unused fields left at zero, empty text or no items.
    std::string source;
    TResourceValue::TKind kind;
    int64_t integer;
    std::string text;
    std::vector<std::string> items;
};

// The cases cover character-code strings joined to quoted text, doubled quotes, strings joined
// with `+` across lines, empty sets and parenthesised lists; a value of one kind must leave the
// other kinds' fields empty.
TEST(FormResourceText, ReadsEveryKindOfValue) {
    const std::vector<ValueCase> cases = {
        {"369", TResourceValue::vkInteger, 369, "", {}},
        {"-11", TResourceValue::vkInteger, -11, "", {}},
        {"'MS Sans Serif'", TResourceValue::vkString, 0, "MS Sans Serif", {}},
        {"'it''s'", TResourceValue::vkString, 0, "it's", {}},
        {"#21319#32423#20013'...'", TResourceValue::vkString, 0, "升级中...", {}},
        {"'升级中...'", TResourceValue::vkString, 0, "升级中...", {}},
        {"'ab' +\n 'cd'", TResourceValue::vkString, 0, "abcd", {}},
        {"''", TResourceValue::vkString, 0, "", {}},
        {"clWhite", TResourceValue::vkIdentifier, 0, "clWhite", {}},
        {"[]", TResourceValue::vkSet, 0, "", {}},
        {"[biSystemMenu, biMinimize]", TResourceValue::vkSet, 0, "", {"biSystemMenu", "biMinimize"}},
        {"(\n 'one'\n 'two')", TResourceValue::vkList, 0, "", {"one", "two"}},
    };
    for (const auto& c : cases) {
        // For the first case the parsed text is "object A: TB\n  P = 369\nend\n", so the root has
        // exactly one property.
        const TResourceObject root = ParseFormResource("object A: TB\n  P = " + c.source + "\nend\n");
        ASSERT_EQ(root.Properties.size(), 1u) << c.source;
        const TResourceValue& v = root.Properties[0].Value;
        EXPECT_EQ(v.Kind, c.kind) << c.source;
        EXPECT_EQ(v.Integer, c.integer) << c.source;
        EXPECT_EQ(v.Text, c.text) << c.source;
        EXPECT_EQ(v.Items, c.items) << c.source;
    }
}

// Nested objects become Children in text order, and a dotted name such as Font.Height stays one
// property name rather than being split.
TEST(FormResourceText, KeepsNestingOrderAndDottedNames) {
    const TResourceObject root = ParseFormResource(
        "object Form1: TForm1\n  Font.Height = -11\n  object Image1: TImage\n  end\n"
        "  object pb: TTeProgressBar\n    Left = 24\n  end\nend\n");
    EXPECT_EQ(root.Name, "Form1");
    EXPECT_EQ(root.ClassName, "TForm1");
    EXPECT_EQ(root.Properties.at(0).Name, "Font.Height");
    ASSERT_EQ(root.Children.size(), 2u);
    EXPECT_EQ(root.Children[0].Name, "Image1");
    EXPECT_EQ(root.Children[1].ClassName, "TTeProgressBar");
    EXPECT_EQ(root.Children[1].Properties.at(0).Value.Integer, 24);
}

TEST(FormResourceText, NamesTheLineOfASyntaxError) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"object A: TB\n  P = 'open\nend\n", 2},
        {"object A: TB\n  P 1\nend\n", 2},
        {"object A: TB\n  P = [a b]\nend\n", 2},
        {"object A: TB\n  P = 1\n", 3},
        {"object A TB\nend\n", 1},
        {"object A: TB\nend\nend\n", 3},
        {"object A: TB\n\n  P = #\nend\n", 3},
        {"object A: TB\n  P = 99999999999999999999999\nend\n", 2},
    };
    for (const auto& [text, line] : cases) {
        // Text that parses is a failure; an exception of any type other than EReadError escapes
        // and fails the test.
        try {
            ParseFormResource(text);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const EReadError& e) {
            EXPECT_EQ(e.Message(), "Invalid form resource: syntax error on line " + std::to_string(line)) << text;
        }
    }
}

// ---- reading a resource into a form -------------------------------------------------------

std::vector<std::string>& Journal() {
    // Function-local static shared by the probe class and the form's handlers; tests clear it
    // before checking the order of entries.
    static std::vector<std::string> journal;
    return journal;
}

class TProbe : public TComponent {
public:
    using TComponent::TComponent;
    // Records Value as it is when Loaded runs, so the journal shows whether writing came first.
    void Loaded() override {
        TComponent::Loaded();
        Journal().push_back(Name() + ".Loaded value=" + std::to_string(Value));
    }
    int Value = 0;
    // Set by the Value writer from csLoading at the moment of writing.
    bool WasLoadingWhenWritten = false;
};

class TProbeForm : public TForm {
public:
    using TForm::TForm;
    std::string ClassName() const override { return "TProbeForm"; }
    // Resolves handler names given in the resource; an empty event for an unknown name is what the
    // later NoSuchHandler case expects to be reported as an invalid value.
    TNotifyEvent MethodAddress(const std::string& name) override {
        // fields=1 shows that the probe field was already bound when OnCreate ran.
        if (name == "FormCreate") return [this](TObject*) { Journal().push_back("FormCreate fields=" + std::to_string(probe != nullptr)); };
        if (name == "Tick") return [](TObject*) { Journal().push_back("Tick"); };
        return {};
    }
    // Binds pointers by component name; dynamic_cast leaves a field null if the component's class
    // does not match.
    void SetFieldAddress(const std::string& name, TComponent* component) override {
        if (name == "probe") probe = dynamic_cast<TProbe*>(component);
        if (name == "bar") bar = dynamic_cast<TTeProgressBar*>(component);
        if (name == "Image1") image = dynamic_cast<TImage*>(component);
        if (name == "Timer1") timer = dynamic_cast<TTimer*>(component);
    }
    TProbe* probe = nullptr;
    TTeProgressBar* bar = nullptr;
    TImage* image = nullptr;
    TTimer* timer = nullptr;
};

// Registers a factory and a single writer, Value, for TProbe; two tests call it, so the same name
// is registered more than once.
void RegisterProbe() {
    TComponentClass cls;
    cls.Create = [](TComponent* owner) {
        Journal().push_back("create");
        return new TProbe(owner);
    };
    cls.Writers["Value"] = [](TComponent* c, const TResourceValue& v, TReaderContext&) {
        auto* p = static_cast<TProbe*>(c);
        // A non-integer value such as True makes reading fail with "Invalid property value", per
        // the p.Value case below.
        p->Value = static_cast<int>(v.AsInteger());
        p->WasLoadingWhenWritten = (p->ComponentState() & csLoading) != 0;
        Journal().push_back(p->Name() + ".Value");
    };
    RegisterComponentClass("TProbe", cls);
}

const char* const kProbeResource = R"(object ProbeForm: TProbeForm
  Left = 369
  Top = 290
  BorderIcons = []
  BorderStyle = bsSingle
  Caption = #21319#32423#20013'...'
  ClientHeight = 57
  ClientWidth = 340
  Color = clWhite
  Font.Charset = DEFAULT_CHARSET
  Font.Color = clWindowText
  Font.Height = -11
  Font.Name = 'MS Sans Serif'
  Font.Style = []
  OldCreateOrder = False
  Position = poScreenCenter
  OnCreate = FormCreate
  PixelsPerInch = 96
  TextHeight = 13
  object Image1: TImage
    Left = 0
    Top = 0
    Width = 340
    Height = 57
    Align = alClient
  end
  object bar: TTeProgressBar
    Left = 24
    Top = 18
    Width = 289
    Height = 16
    BorderWidth = 0
    Position = 0
    Orientation = pbHorizontal
    ThemeObject = 'default'
    ShowBorder = True
    Smooth = False
  end
  object probe: TProbe
    Left = 72
    Top = 24
    Value = 7
  end
  object Timer1: TTimer
    OnTimer = Tick
    Left = 24
    Top = 72
  end
end
)";

// AfterConstruction finds the resource registered for the form's class and reads it; only the
// probe child writes to the journal.
TEST(FormStreaming, CreatesOwnedComponentsWritesThenLoadsThenRunsOnCreate) {
    RegisterProbe();
    RegisterFormResource("TPROBEFORM", kProbeResource);
    Journal().clear();
    TProbeForm form(nullptr);
    form.AfterConstruction();

    // Creation, then the Value write, then Loaded with the written value 7, then OnCreate with
    // fields already bound.
    EXPECT_EQ(Journal(), (std::vector<std::string>{"create", "probe.Value", "probe.Loaded value=7", "FormCreate fields=1"}));
    EXPECT_EQ(form.Name(), "ProbeForm");
    EXPECT_EQ(form.Caption(), "升级中...");
    EXPECT_EQ(form.ClientWidth(), 340);
    EXPECT_EQ(form.ClientHeight(), 57);
    EXPECT_EQ(form.Color(), clWhite);
    EXPECT_EQ(form.BorderStyle(), bsSingle);
    // `BorderIcons = []` reads as the empty set, 0.
    EXPECT_EQ(form.BorderIcons(), 0u);
    EXPECT_EQ(form.Position(), poScreenCenter);
    EXPECT_EQ(form.Font.Name, "MS Sans Serif");
    EXPECT_EQ(form.Font.Height, -11);
    EXPECT_EQ(form.Left(), 369);
    EXPECT_EQ((form.ComponentState() & csLoading), 0u);

    // Four children, all owned by the form, kept in resource order.
    ASSERT_EQ(form.ComponentCount(), 4);
    EXPECT_EQ(form.Components(0), form.image);
    EXPECT_EQ(form.Components(1), form.bar);
    for (int i = 0; i < form.ComponentCount(); ++i) EXPECT_EQ(form.Components(i)->Owner(), &form);

    ASSERT_NE(form.probe, nullptr);
    EXPECT_TRUE(form.probe->WasLoadingWhenWritten);
    EXPECT_EQ((form.probe->ComponentState() & csLoading), 0u);

    ASSERT_NE(form.image, nullptr);
    EXPECT_EQ(form.image->Parent(), &form);
    EXPECT_EQ(form.image->Align(), alClient);
    EXPECT_EQ(form.image->Width(), 340);

    ASSERT_NE(form.bar, nullptr);
    EXPECT_EQ(form.bar->Parent(), &form);
    EXPECT_EQ(form.bar->Left(), 24);
    EXPECT_EQ(form.bar->Top(), 18);
    EXPECT_EQ(form.bar->Width(), 289);
    EXPECT_EQ(form.bar->Height(), 16);
    // Min and Max are not in the resource, so they keep the class defaults 0 and 100.
    EXPECT_EQ(form.bar->Min(), 0);
    EXPECT_EQ(form.bar->Max(), 100);
    EXPECT_TRUE(form.bar->ShowBorder());
    EXPECT_EQ(form.bar->ThemeObject, "default");

    // The timer counts from the moment its handler is written, with its class defaults.
    ASSERT_NE(form.timer, nullptr);
    EXPECT_TRUE(form.timer->Enabled());
    // The resource sets no Interval, so the class default of 1000 holds.
    EXPECT_EQ(form.timer->Interval(), 1000u);
    EXPECT_TRUE(form.timer->Armed());
}

// Property errors name the object and the property, for example "F.Colour"; an unknown class and a
// root class that differs from the form's give messages without that prefix.
TEST(FormStreaming, ReportsWhatItCannotRead) {
    RegisterProbe();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"object F: TProbeForm\n  Colour = clWhite\nend\n", "Error reading F.Colour: Property Colour does not exist"},
        {"object F: TProbeForm\n  object x: TNoSuchClass\n  end\nend\n", "Class TNoSuchClass not found"},
        {"object F: TProbeForm\n  ClientWidth = 'wide'\nend\n", "Error reading F.ClientWidth: Invalid property value"},
        {"object F: TProbeForm\n  OnCreate = NoSuchHandler\nend\n", "Error reading F.OnCreate: Invalid property value"},
        {"object F: TProbeForm\n  Color = clNoSuchColour\nend\n", "Error reading F.Color: Invalid property value"},
        {"object F: TProbeForm\n  object p: TProbe\n    Value = True\n  end\nend\n", "Error reading p.Value: Invalid property value"},
        {"object F: TProbeForm\n  object b: TTeProgressBar\n    Wobble = 1\n  end\nend\n", "Error reading b.Wobble: Property Wobble does not exist"},
        {"object F: TOtherForm\nend\n", "Invalid stream format"},
    };
    for (const auto& [text, message] : cases) {
        // A new form for each case, so one failed read cannot affect the next.
        TProbeForm form(nullptr);
        try {
            // Every text here parses, so each failure comes from reading into the form.
            ReadFormResource(&form, ParseFormResource(text));
            ADD_FAILURE() << "accepted: " << text;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), message) << text;
        }
    }
}

TEST(FormStreaming, AFormWithoutResourceKeepsItsDefaults) {
    TProbeForm form(nullptr);
    RegisterFormResource("TPROBEFORM", "");  // replaced below; an empty text is a syntax error
    // The empty text registered above fails to parse when construction reads it.
    EXPECT_THROW(form.AfterConstruction(), EReadError);
    // No resource is registered for TBareForm, so construction leaves the form with no components
    // and the default colour clBtnFace.
    class TBare : public TForm {
    public:
        using TForm::TForm;
        std::string ClassName() const override { return "TBareForm"; }
    } bare(nullptr);
    bare.AfterConstruction();
    EXPECT_EQ(bare.ComponentCount(), 0);
    EXPECT_EQ(bare.Color(), clBtnFace);
}

// ---- the controls -------------------------------------------------------------------------

TEST(ProgressBar, KeepsPositionInItsRangeAndFillsItsShare) {
    // The default range is 0 to 100, so 101 is clamped to 100 and -5 to 0.
    TTeProgressBar bar(nullptr);
    const std::vector<std::pair<int, int>> positions = {{0, 0}, {50, 50}, {100, 100}, {101, 100}, {-5, 0}};
    for (const auto& [set, got] : positions) {
        bar.SetPosition(set);
        EXPECT_EQ(bar.Position(), got) << set;
    }
    // The fill is truncated: 50 of 289 gives 144 from 144.5, and 1 of 287 gives 2 from 2.87; a
    // length of 0 always fills 0.
    const std::vector<std::tuple<int, int, int>> fills = {{0, 289, 0}, {50, 289, 144}, {100, 289, 289}, {1, 287, 2}, {100, 0, 0}};
    for (const auto& [position, length, filled] : fills) {
        bar.SetPosition(position);
        EXPECT_EQ(bar.FilledLength(length), filled) << position << " of " << length;
    }
    // Position is still 100 from the last fill case; a zero range must give no fill rather than
    // divide by zero.
    bar.SetMax(0);
    EXPECT_EQ(bar.FilledLength(100), 0);
}

TEST(Timer, StopsWhenItsHandlerDisablesItAndRearmsOtherwise) {
    TTimer timer(nullptr);
    // Armed needs a handler, Enabled and a nonzero Interval.
    EXPECT_FALSE(timer.Armed());  // no handler yet
    int ticks = 0;
    timer.SetOnTimer([&](TObject* sender) {
        EXPECT_EQ(sender, &timer);
        ++ticks;
    });
    EXPECT_TRUE(timer.Armed());
    // Tick passes the timer itself as the sender.
    timer.Tick();
    EXPECT_EQ(ticks, 1);
    EXPECT_TRUE(timer.Armed());

    timer.SetOnTimer([&](TObject*) {
        ++ticks;
        // Disabling from inside the handler disarms the timer, so Tick does not rearm it.
        timer.SetEnabled(false);
    });
    timer.Tick();
    EXPECT_EQ(ticks, 2);
    EXPECT_FALSE(timer.Armed());
    timer.Tick();  // a tick that was already due when it was disabled does nothing
    EXPECT_EQ(ticks, 2);

    timer.SetEnabled(true);
    // Enabled again but with a zero interval, so it stays disarmed.
    timer.SetInterval(0);
    EXPECT_FALSE(timer.Armed());
}

TEST(Timer, AnErrorInItsHandlerGoesToTheErrorDisplayAndTheTimerGoesOn) {
    TTimer timer(nullptr);
    // Tick must catch the handler's exception, write its message to stderr and stay armed.
    timer.SetOnTimer([](TObject*) { throw EReadError("broken"); });
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(timer.Tick());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("broken"), std::string::npos);
    EXPECT_TRUE(timer.Armed());
}

// Index 0 holds the cancelling or negative answer, such as Cancel before OK and No before Yes,
// with the positive answer last.
TEST(MessageBoxButtons, ButtonZeroIsTheSafeAnswer) {
    struct Case {
        unsigned flags;
        std::vector<std::pair<std::string, int>> buttons;
    };
    const std::vector<Case> cases = {
        {MB_OK, {{"OK", IDOK}}},
        {MB_OK | MB_ICONERROR, {{"OK", IDOK}}},
        {MB_OKCANCEL, {{"Cancel", IDCANCEL}, {"OK", IDOK}}},
        {MB_YESNO | MB_ICONQUESTION, {{"No", IDNO}, {"Yes", IDYES}}},
        {MB_YESNOCANCEL, {{"Cancel", IDCANCEL}, {"No", IDNO}, {"Yes", IDYES}}},
    };
    for (const auto& c : cases) {
        // Three slots, the most buttons any case yields.
        TMessageBoxButton buttons[3] = {};
        const int count = MessageBoxButtons(c.flags, buttons);
        ASSERT_EQ(count, static_cast<int>(c.buttons.size())) << c.flags;
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(buttons[i].Label, c.buttons[i].first);
            EXPECT_EQ(buttons[i].Answer, c.buttons[i].second);
        }
    }
}

// Filters are description|pattern pairs; a single pattern is appended in parentheses,
// `;`-separated patterns become a brace list, `*.*` becomes `*`, entries are joined by a tab, and
// text with no pattern gives `*`.
TEST(FileChooserFilter, TurnsDescriptionAndPatternPairsIntoTheChoosersForm) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Zip files (*.zip)|*.zip", "Zip files (*.zip) (*.zip)"},
        {"Zip files|*.zip;*.ZIP|All files|*.*", "Zip files ({*.zip,*.ZIP})\tAll files (*)"},
        {"", "*"},
        {"no pattern", "*"},
    };
    for (const auto& [filter, expected] : cases) EXPECT_EQ(ChooserFilter(filter), expected) << filter;
}

}  // namespace
