// The mapping of the component's property names onto SANE options, against
// option tables recorded from two kinds of device: a flatbed with a feeder
// and a paper sensor that has brightness, contrast and a line-art mode, and
// one shaped like the test backend (gray/colour only, depth 1/8/16, no
// brightness, no contrast, no sensor).

#include "platform/scanner/SaneOptions.h"
#include "platform/scanner/Wia.h"

#include <gtest/gtest.h>

#include <sane/saneopts.h>

#include <cstring>
#include <map>

using namespace Vorn::Platform::Scanner;

namespace {

// A recorded option table: the descriptors as the device reported them, and
// a value store that answers get/set like a backend (values are not checked
// here: SaneOptions must do that before it writes).
class RecordedOptionTable : public SaneOptionSource {
public:
    // The empty slot keeps vector positions equal to SANE option numbers, so the first option
    // added becomes number 1. Descriptor answers null for slot 0.
    RecordedOptionTable() { descriptors_.push_back({}); } // option 0: the count

    void AddString(const char* name, std::vector<const char*> values, const char* current) {
        auto list = std::make_unique<std::vector<SANE_String_Const>>(values.begin(), values.end());
        // SANE string lists end with a null pointer. It has to go in before data() is taken below,
        // because push_back may move the buffer.
        list->push_back(nullptr);
        SANE_Option_Descriptor d{};
        d.name = name;
        d.type = SANE_TYPE_STRING;
        // The size counts bytes including the terminating null. Control copies text without
        // checking it, so a new value must fit in 64; the longest one used here, "Automatic
        // Document Feeder", takes 26.
        d.size = 64;
        d.cap = SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;
        d.constraint_type = SANE_CONSTRAINT_STRING_LIST;
        d.constraint.string_list = list->data();
        stringLists_.push_back(std::move(list));
        Add(d).text = current;
    }
    void AddRange(const char* name, SANE_Value_Type type, double lo, double hi, double quant,
                  double current) {
        auto range = std::make_unique<SANE_Range>();
        // Fixed-point words hold the value times 65536, so 37 becomes 2424832. Other types store
        // the plain number with any fraction cut off.
        auto word = [type](double v) { return type == SANE_TYPE_FIXED ? SANE_FIX(v) : SANE_Word(v); };
        *range = {word(lo), word(hi), word(quant)};
        SANE_Option_Descriptor d{};
        d.name = name;
        d.type = type;
        d.size = sizeof(SANE_Word);
        d.cap = SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;
        d.constraint_type = SANE_CONSTRAINT_RANGE;
        // The descriptor keeps only a raw pointer. Moving the unique_ptr into ranges_ leaves the
        // SANE_Range itself where it is, so the pointer stays good.
        d.constraint.range = range.get();
        ranges_.push_back(std::move(range));
        Add(d).word = word(current);
    }
    void AddWordList(const char* name, std::vector<SANE_Word> values, SANE_Word current) {
        auto list = std::make_unique<std::vector<SANE_Word>>();
        // A SANE word list starts with its own length: {1, 8, 16} is stored as 3, 1, 8, 16.
        list->push_back(static_cast<SANE_Word>(values.size()));
        list->insert(list->end(), values.begin(), values.end());
        SANE_Option_Descriptor d{};
        d.name = name;
        d.type = SANE_TYPE_INT;
        d.size = sizeof(SANE_Word);
        d.cap = SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;
        d.constraint_type = SANE_CONSTRAINT_WORD_LIST;
        d.constraint.word_list = list->data();
        wordLists_.push_back(std::move(list));
        Add(d).word = current;
    }
    void AddSensor(const char* name, bool value) {
        SANE_Option_Descriptor d{};
        d.name = name;
        d.type = SANE_TYPE_BOOL;
        d.size = sizeof(SANE_Word);
        // Without SANE_CAP_SOFT_SELECT this is an option that software can read but that only the
        // hardware changes, as with a real paper sensor.
        d.cap = SANE_CAP_HARD_SELECT | SANE_CAP_SOFT_DETECT;
        Add(d).word = value;
    }

    int OptionCount() override { return static_cast<int>(descriptors_.size()); }
    // The pointer goes into descriptors_, so a later Add may invalidate it. Finish building a
    // table before handing it to SaneOptions.
    const SANE_Option_Descriptor* Descriptor(int i) override {
        return i > 0 && i < OptionCount() ? &descriptors_[static_cast<size_t>(i)] : nullptr;
    }
    // The descriptor's type picks the member of Value to copy; integers, fixed-point numbers and
    // booleans all share the word. Capabilities and constraints are not consulted, the info
    // argument is left untouched, and i must be the number of an existing option.
    SANE_Status Control(int i, SANE_Action action, void* value, SANE_Int*) override {
        Value& v = values_[i];
        const bool text = descriptors_[static_cast<size_t>(i)].type == SANE_TYPE_STRING;
        if (action == SANE_ACTION_GET_VALUE) {
            if (text)
                std::strcpy(static_cast<char*>(value), v.text.c_str());
            else
                std::memcpy(value, &v.word, sizeof v.word);
            return SANE_STATUS_GOOD;
        }
        if (action == SANE_ACTION_SET_VALUE) {
            if (text)
                v.text = static_cast<const char*>(value);
            else
                std::memcpy(&v.word, value, sizeof v.word);
            return SANE_STATUS_GOOD;
        }
        return SANE_STATUS_UNSUPPORTED;
    }

    // Text and Word look into the store directly, past any conversion, so a test sees exactly what
    // was written to the device. An unknown name makes Find return -1, which reads as an empty
    // string or 0.
    std::string Text(const char* name) { return values_[SaneOptions(*this).Find(name)].text; }
    SANE_Word Word(const char* name) { return values_[SaneOptions(*this).Find(name)].word; }

private:
    struct Value {
        std::string text;
        SANE_Word word = 0;
    };
    // Files the descriptor and its value under the same number. The caller fills in the text or
    // the word through the returned reference, which stays valid as the map grows.
    Value& Add(const SANE_Option_Descriptor& d) {
        descriptors_.push_back(d);
        return values_[static_cast<int>(descriptors_.size() - 1)];
    }
    std::vector<SANE_Option_Descriptor> descriptors_;
    std::map<int, Value> values_;
    // These three lists own the constraint data that the descriptors point to, so they have to
    // live as long as descriptors_.
    std::vector<std::unique_ptr<std::vector<SANE_String_Const>>> stringLists_;
    std::vector<std::unique_ptr<SANE_Range>> ranges_;
    std::vector<std::unique_ptr<std::vector<SANE_Word>>> wordLists_;
};

// A flatbed with a feeder, recorded from a typical office scanner's backend.
std::unique_ptr<RecordedOptionTable> OfficeScanner() {
    auto t = std::make_unique<RecordedOptionTable>();
    t->AddString(SANE_NAME_SCAN_MODE, {"Lineart", "Gray", "Color"}, "Color");
    t->AddWordList(SANE_NAME_SCAN_RESOLUTION, {75, 150, 300, 600, 1200}, 300);
    t->AddString(SANE_NAME_SCAN_SOURCE, {"Flatbed", "ADF"}, "Flatbed");
    t->AddRange(SANE_NAME_BRIGHTNESS, SANE_TYPE_FIXED, -100, 100, 1, 0);
    // Integer type here against fixed-point for brightness, so both conversions get exercised.
    // With a quant of 3 the steps run -127, -124 and so on up to 125; the starting value 0 lies
    // between two steps and is stored as it is.
    t->AddRange(SANE_NAME_CONTRAST, SANE_TYPE_INT, -127, 127, 3, 0);
    t->AddSensor(SANE_NAME_PAGE_LOADED, false);
    return t;
}

// Shaped like SANE's test backend.
std::unique_ptr<RecordedOptionTable> TestBackendLike() {
    auto t = std::make_unique<RecordedOptionTable>();
    t->AddString(SANE_NAME_SCAN_MODE, {"Gray", "Color"}, "Gray");
    t->AddWordList(SANE_NAME_BIT_DEPTH, {1, 8, 16}, 8);
    // Resolution is a fixed-point range here but an integer list in OfficeScanner, so the same
    // intent has to work with both forms.
    t->AddRange(SANE_NAME_SCAN_RESOLUTION, SANE_TYPE_FIXED, 1, 1200, 1, 50);
    t->AddString(SANE_NAME_SCAN_SOURCE, {"Flatbed", "Automatic Document Feeder"}, "Flatbed");
    return t;
}

TEST(SaneOptionMapping, BrightnessAndContrastCarryTheOptionsRangeAndClampWrites) {
    auto table = OfficeScanner();
    Properties props;
    AddItemProperties(*table, props);
    Property* brightness = props.Find("Brightness");
    Property* contrast = props.Find("Contrast");
    ASSERT_TRUE(brightness && contrast);
    EXPECT_EQ(brightness->SubTypeMin(), -100);
    EXPECT_EQ(brightness->SubTypeMax(), 100);
    EXPECT_EQ(brightness->SubTypeStep(), 1);
    EXPECT_EQ(contrast->SubTypeMin(), -127);
    EXPECT_EQ(contrast->SubTypeStep(), 3);

    brightness->SetValue(37);
    EXPECT_EQ(table->Word(SANE_NAME_BRIGHTNESS), SANE_FIX(37)); // fixed-point on the wire
    EXPECT_EQ(brightness->Value().toInt(), 37);
    brightness->SetValue(500);
    EXPECT_EQ(brightness->Value().toInt(), 100);
    contrast->SetValue(-200);
    EXPECT_EQ(contrast->Value().toInt(), -127);
    // 4 lies 131 above the minimum, which is 43.67 steps. The nearest whole count is 44, and -127
    // + 44 * 3 = 5.
    contrast->SetValue(4);
    EXPECT_EQ(contrast->Value().toInt(), 5); // the step counts from the minimum: -127, -124, ..., 2, 5

    // Other options are there under their own names; a missing one is simply absent.
    EXPECT_NE(props.Find(SANE_NAME_SCAN_RESOLUTION), nullptr);
    Properties plain;
    // The table is a temporary that is gone after this statement, so the checks below only look
    // properties up by name and do not read or write their values.
    AddItemProperties(*TestBackendLike(), plain);
    EXPECT_EQ(plain.Find("Brightness"), nullptr);
    EXPECT_EQ(plain.Find("Contrast"), nullptr);
    EXPECT_NE(plain.Find("Current Intent"), nullptr);
}

TEST(SaneOptionMapping, IntentFlagsSelectModeDepthAndResolution) {
    struct Case {
        const char* table;
        int intent;
        const char* mode;
        int depth; // -1: the table has no depth option
        int dpi;
        // The intent read back follows the device's current settings, not the number last written.
        // Writing plain colour to the test table leaves it at 50 dpi, which reads as colour +
        // small, while 300 dpi on the office table adds neither size flag.
        int readBack;
    };
    // Each flag is a separate bit, so adding different ones gives the same result as combining
    // them with |.
    const int gray = WIA_INTENT_IMAGE_TYPE_GRAYSCALE, colour = WIA_INTENT_IMAGE_TYPE_COLOR,
              text = WIA_INTENT_IMAGE_TYPE_TEXT, small = WIA_INTENT_MINIMIZE_SIZE,
              quality = WIA_INTENT_MAXIMIZE_QUALITY;
    const Case cases[] = {
        {"office", colour, "Color", -1, 300, colour},
        {"office", gray + quality, "Gray", -1, 600, gray + quality},
        {"office", text + small, "Lineart", -1, 150, text + small},
        {"office", WIA_INTENT_NONE, "Color", -1, 300, colour},          // nothing asked, nothing changed
        {"office", colour + small + quality, "Color", -1, 300, colour}, // contradictory: resolution kept
        {"test", colour, "Color", 8, 50, colour + small},
        {"test", text, "Gray", 1, 50, text + small}, // no line-art: gray at one bit
        {"test", gray + quality, "Gray", 8, 600, gray + quality},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.table) + " intent " + std::to_string(c.intent));
        auto table = std::string(c.table) == "office" ? OfficeScanner() : TestBackendLike();
        // The table starts at depth 8, which two of the cases also expect. Moving it to 16 first
        // proves that writing the intent really sets the depth.
        if (c.depth > 0)
            SaneOptions(*table).Set(SaneOptions(*table).Find(SANE_NAME_BIT_DEPTH), 16); // start elsewhere
        Properties props;
        AddItemProperties(*table, props);
        Property* intent = props.Find("Current Intent");
        ASSERT_NE(intent, nullptr);
        intent->SetValue(c.intent);
        EXPECT_EQ(table->Text(SANE_NAME_SCAN_MODE), c.mode);
        // The office table has no depth option, and Word would return 0 for it.
        if (c.depth > 0) {
            EXPECT_EQ(table->Word(SANE_NAME_BIT_DEPTH), c.depth);
        }
        const SANE_Word dpi = table->Word(SANE_NAME_SCAN_RESOLUTION);
        // The test table's word is fixed-point, so 50 dpi is stored as 3276800 and has to be
        // converted back; the office table's word is already in dpi.
        EXPECT_EQ(std::string(c.table) == "test" ? SANE_UNFIX(dpi) : dpi, c.dpi);
        EXPECT_EQ(intent->Value().toInt(), c.readBack);
    }
    auto office = OfficeScanner();
    SaneOptions o(*office);
    EXPECT_EQ(SupportedIntentFlags(o), colour | gray | text | small | quality);
}

TEST(SaneOptionMapping, DocumentHandlingFollowsSourceAndSensor) {
    auto office = OfficeScanner();
    Properties props;
    AddDeviceProperties(*office, props);
    Property* select = props.FindById(WIA_DPS_DOCUMENT_HANDLING_SELECT);
    Property* status = props.FindById(WIA_DPS_DOCUMENT_HANDLING_STATUS);
    ASSERT_TRUE(select && status);
    EXPECT_EQ(select->Value().toInt(), FLATBED);
    select->SetValue(FEEDER);
    // FEEDER has to be translated into the device's own wording: "ADF" here, "Automatic Document
    // Feeder" on the other table.
    EXPECT_EQ(office->Text(SANE_NAME_SCAN_SOURCE), "ADF");
    EXPECT_EQ(select->Value().toInt(), FEEDER);
    // The paper sensor decides, not a guess.
    EXPECT_EQ(status->Value().toInt(), 0);
    SANE_Word loaded = SANE_TRUE;
    // Goes straight to the table to play the part of paper being put in. The status property
    // fetched earlier must notice the change, which shows that it reads the sensor on each query.
    office->Control(SaneOptions(*office).Find(SANE_NAME_PAGE_LOADED), SANE_ACTION_SET_VALUE, &loaded,
                    nullptr);
    EXPECT_EQ(status->Value().toInt(), FEED_READY);
    // The status can be read but not written, even with a value it could report itself.
    EXPECT_THROW(status->SetValue(0), ScannerError);

    // Without a sensor: ready while the feeder is chosen and has not reported empty.
    auto plain = TestBackendLike();
    Properties plainProps;
    AddDeviceProperties(*plain, plainProps);
    // The flatbed is still the source, so the feeder does not count as ready until the select
    // property is switched below.
    EXPECT_EQ(plainProps.FindById(WIA_DPS_DOCUMENT_HANDLING_STATUS)->Value().toInt(), 0);
    plainProps.FindById(WIA_DPS_DOCUMENT_HANDLING_SELECT)->SetValue(FEEDER);
    EXPECT_EQ(plain->Text(SANE_NAME_SCAN_SOURCE), "Automatic Document Feeder");
    EXPECT_EQ(plainProps.FindById(WIA_DPS_DOCUMENT_HANDLING_STATUS)->Value().toInt(), FEED_READY);

    // No source option at all: a flatbed, and no feeder to choose.
    RecordedOptionTable bare;
    bare.AddString(SANE_NAME_SCAN_MODE, {"Color"}, "Color");
    EXPECT_EQ(ReadDocumentHandlingSelect(bare), FLATBED);
    // Choosing a feeder that the device lacks must raise an error and not quietly stay on the
    // flatbed.
    EXPECT_THROW(WriteDocumentHandlingSelect(bare, FEEDER), ScannerError);
}

TEST(SaneOptionMapping, TextOptionsAcceptOnlyListedValues) {
    auto table = OfficeScanner();
    SaneOptions o(*table);
    const int mode = o.Find(SANE_NAME_SCAN_MODE);
    EXPECT_THROW(o.Set(mode, QStringLiteral("Infrared")), ScannerError);
    // Control would have stored any text, so an unchanged mode shows that SaneOptions refused the
    // value before writing.
    EXPECT_EQ(table->Text(SANE_NAME_SCAN_MODE), "Color");
    // Real options are numbered from 1, so -1 cannot be mistaken for one.
    EXPECT_EQ(o.Find("no-such-option"), -1);
}



// A network MFP as the airscan backend describes one.
std::unique_ptr<RecordedOptionTable> NetworkMfp() {
    auto t = std::make_unique<RecordedOptionTable>();
    t->AddWordList(SANE_NAME_SCAN_RESOLUTION, {75, 100, 150, 200, 300, 600}, 300);
    t->AddString(SANE_NAME_SCAN_MODE, {"Color", "Gray"}, "Color");
    t->AddString(SANE_NAME_SCAN_SOURCE, {"Flatbed", "ADF", "ADF Duplex"}, "Flatbed");
    for (const char* name : {SANE_NAME_SCAN_TL_X, SANE_NAME_SCAN_BR_X})
        t->AddRange(name, SANE_TYPE_FIXED, 0, 215.9, 0, name == std::string(SANE_NAME_SCAN_BR_X) ? 215.9 : 0);
    for (const char* name : {SANE_NAME_SCAN_TL_Y, SANE_NAME_SCAN_BR_Y})
        t->AddRange(name, SANE_TYPE_FIXED, 0, 297, 0, name == std::string(SANE_NAME_SCAN_BR_Y) ? 297 : 0);
    return t;
}

TEST(SaneOptionMapping, OfferedChoicesListWhatTheScannerHas) {
    const OfferedChoices mfp = ReadOfferedChoices(*NetworkMfp());
    EXPECT_TRUE(mfp.flatbed && mfp.feeder && mfp.duplex);
    EXPECT_EQ(mfp.resolutions, (std::vector<int>{75, 100, 150, 200, 300, 600}));
    EXPECT_TRUE(mfp.colour && mfp.grey);
    EXPECT_FALSE(mfp.blackAndWhite);
    EXPECT_NEAR(mfp.maxWidthMm, 215.9, 0.01);
    EXPECT_NEAR(mfp.maxHeightMm, 297, 0.01);

    // A resolution range gives the usual steps inside it; grey at depth 1 is black and white.
    const OfferedChoices test = ReadOfferedChoices(*TestBackendLike());
    EXPECT_EQ(test.resolutions, (std::vector<int>{75, 100, 150, 200, 300, 400, 600, 1200}));
    EXPECT_TRUE(test.flatbed && test.feeder);
    EXPECT_FALSE(test.duplex);
    EXPECT_TRUE(test.blackAndWhite);
    EXPECT_DOUBLE_EQ(test.maxWidthMm, 0) << "no area options";
}

TEST(SaneOptionMapping, ScanChoicesSetSourceModeResolutionAndAreaOrSayWhatIsMissing) {
    auto mfp = NetworkMfp();
    WriteScanChoices(*mfp, {ScanSource::Duplex, 200, ScanColourMode::Grey, ScanPageSize::IdCard, 0, 0});
    EXPECT_EQ(mfp->Text(SANE_NAME_SCAN_SOURCE), "ADF Duplex");
    EXPECT_EQ(mfp->Text(SANE_NAME_SCAN_MODE), "Gray");
    EXPECT_EQ(mfp->Word(SANE_NAME_SCAN_RESOLUTION), 200);
    EXPECT_NEAR(SANE_UNFIX(mfp->Word(SANE_NAME_SCAN_BR_X)), 85.6, 0.01);
    EXPECT_NEAR(SANE_UNFIX(mfp->Word(SANE_NAME_SCAN_BR_Y)), 54.0, 0.01);

    struct Case {
        const char* what;
        ScanChoices choices;
        const char* source;
        double width, height;
    };
    const Case cases[] = {
        {"feeder, not its duplex side", {ScanSource::Feeder}, "ADF", 85.6, 54},
        {"flatbed", {ScanSource::Flatbed}, "Flatbed", 85.6, 54},
        {"unchanged leaves everything", {}, "Flatbed", 85.6, 54},
        {"A4", {.pageSize = ScanPageSize::A4}, "Flatbed", 210, 297},
        {"Letter", {.pageSize = ScanPageSize::Letter}, "Flatbed", 215.9, 279.4},
        {"whole area", {.pageSize = ScanPageSize::WholeArea}, "Flatbed", 215.9, 297},
        {"custom", {.pageSize = ScanPageSize::Custom, .customWidthMm = 100, .customHeightMm = 150}, "Flatbed",
         100, 150},
        {"custom larger than the glass stays inside it",
         {.pageSize = ScanPageSize::Custom, .customWidthMm = 400, .customHeightMm = 400}, "Flatbed", 215.9, 297},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteScanChoices(*mfp, c.choices);
        EXPECT_EQ(mfp->Text(SANE_NAME_SCAN_SOURCE), c.source);
        EXPECT_NEAR(SANE_UNFIX(mfp->Word(SANE_NAME_SCAN_BR_X)), c.width, 0.01);
        EXPECT_NEAR(SANE_UNFIX(mfp->Word(SANE_NAME_SCAN_BR_Y)), c.height, 0.01);
    }
    // A resolution between the offered ones goes to the nearest.
    WriteScanChoices(*mfp, {.resolution = 260});
    EXPECT_EQ(mfp->Word(SANE_NAME_SCAN_RESOLUTION), 300);

    // What the scanner lacks is said, not ignored.
    auto test = TestBackendLike();
    EXPECT_THROW(WriteScanChoices(*test, {ScanSource::Duplex}), ScannerError);
    EXPECT_THROW(WriteScanChoices(*test, {.pageSize = ScanPageSize::A4}), ScannerError);
    EXPECT_THROW(WriteScanChoices(*mfp, {.colourMode = ScanColourMode::BlackAndWhite}), ScannerError);
    EXPECT_THROW(WriteScanChoices(*mfp, {.pageSize = ScanPageSize::Custom}), ScannerError) << "no size";
    // Black and white on a scanner without line art: grey at one bit.
    WriteScanChoices(*test, {.colourMode = ScanColourMode::BlackAndWhite});
    EXPECT_EQ(test->Text(SANE_NAME_SCAN_MODE), "Gray");
    EXPECT_EQ(test->Word(SANE_NAME_BIT_DEPTH), 1);
}

} // namespace
