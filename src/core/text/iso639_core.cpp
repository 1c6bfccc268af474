/*
 * Answers questions about languages by ISO 639 code or English name, starting from a constant
 * table to which entries can be added at run time. Loading points a code index and a name index at
 * the table rows; a lookup normalises its input, picks one of the two indexes by the input's
 * length and reads the entry found there. Additions and changes go into separately owned entries
 * that take over index keys, so the constant rows keep their values. Dictionaries share those rows
 * but not their additions.
 */
#include "core/text/iso639_core.h"

#include <memory>
#include <unordered_map>
#include <vector>

#include "core/text/format.h"
#include "core/text/utils_bytestring.h"

namespace zuv {

namespace {

// Rows: iso639_2, iso639_1, English name, Windows id, OEM/ANSI/Mac code pages,
// built-in, first- and second-language speakers in thousands.
const tiso639_codes kConversionTable[] = {
    {"afr", "af", "Afrikaans", 0x0436, 850, 1252, 10000, true, 7200, 10300},
    {"amh", "am", "Amharic", 0x045E, 1, 0, 2, true, 32400, 25100},
    {"ara", "ar", "Arabic", 0x0401, 720, 1256, 10004, true, 71010, 274200},
    {"asm", "as", "Assamese", 0x044D, 1, 0, 2, true, 0, 0},
    {"aze", "az", "Azerbaijani (Cyrillic)", 0x042C, 866, 1251, 10007, true, 0, 0},
    {"bak", "ba", "Bashkir", 0x046D, 866, 1251, 10007, true, 0, 0},
    {"bel", "be", "Belarusian", 0x0423, 866, 1251, 10007, true, 0, 0},
    {"bul", "bg", "Bulgarian", 0x0402, 866, 1251, 10007, true, 0, 0},
    {"ben", "bn", "Bangla", 0x0445, 1, 0, 2, true, 233700, 39000},
    {"bod", "bo", "Tibetan", 0x0451, 1, 0, 2, true, 0, 0},
    {"bre", "br", "Breton", 0x047E, 850, 1252, 10000, true, 0, 0},
    {"bos", "bs", "Bosnian (Cyrillic)", 0x141A, 855, 1251, 10082, true, 0, 0},
    {"cat", "ca", "Catalan", 0x0403, 850, 1252, 10000, true, 0, 0},
    {"cos", "co", "Corsican", 0x0483, 850, 1252, 10000, true, 0, 0},
    {"ces", "cs", "Czech", 0x0405, 852, 1250, 10029, true, 0, 0},
    {"cym", "cy", "Welsh", 0x0452, 850, 1252, 10000, true, 0, 0},
    {"dan", "da", "Danish", 0x0406, 850, 1252, 10000, true, 0, 0},
    {"deu", "de", "German", 0x0407, 850, 1252, 10000, true, 75600, 59100},
    {"div", "dv", "Divehi", 0x0465, 1, 0, 2, true, 0, 0},
    {"dzo", "dz", "Dzongkha", 0x0C51, 1, 0, 2, true, 0, 0},
    {"ell", "el", "Greek", 0x0408, 737, 1253, 10006, true, 0, 0},
    {"eng", "en", "English", 0x0409, 850, 1252, 10000, true, 372900, 1080000},
    {"spa", "es", "Spanish", 0x040A, 850, 1252, 10000, true, 474700, 73600},
    {"est", "et", "Estonian", 0x0425, 775, 1257, 10029, true, 0, 0},
    {"eus", "eu", "Basque", 0x042D, 850, 1252, 2, true, 0, 0},
    {"fas", "fa", "Persian", 0x0429, 720, 1256, 10004, true, 56400, 21000},
    {"ful", "ff", "Fulah (Latin)", 0x0467, 850, 1252, 10000, true, 0, 0},
    {"fin", "fi", "Finnish", 0x040B, 850, 1252, 10000, true, 0, 0},
    {"fao", "fo", "Faroese", 0x0438, 850, 1252, 10079, true, 0, 0},
    {"fra", "fr", "French", 0x040C, 850, 1252, 10000, true, 79900, 194200},
    {"fry", "fy", "Western Frisian", 0x0462, 850, 1252, 10000, true, 0, 0},
    {"gle", "ga", "Irish", 0x083C, 850, 1252, 10000, true, 0, 0},
    {"gla", "gd", "Scottish Gaelic", 0x0491, 850, 1252, 10000, true, 0, 0},
    {"glg", "gl", "Galician", 0x0456, 850, 1252, 10000, true, 0, 0},
    {"grn", "gn", "Guarani", 0x0474, 850, 1252, 10000, true, 0, 0},
    {"guj", "gu", "Gujarati", 0x0447, 1, 0, 2, true, 57000, 5000},
    {"hau", "ha", "Hausa (Latin)", 0x0468, 437, 1252, 10000, true, 50800, 26300},
    {"heb", "he", "Hebrew", 0x040D, 862, 1255, 10005, true, 0, 0},
    {"hin", "hi", "Hindi", 0x0439, 1, 0, 2, true, 343300, 258300},
    {"hrv", "hr", "Croatian", 0x041A, 852, 1250, 10082, true, 0, 0},
    {"hun", "hu", "Hungarian", 0x040E, 852, 1250, 10029, true, 0, 0},
    {"hye", "hy", "Armenian", 0x042B, 1, 0, 2, true, 0, 0},
    {"ind", "id", "Indonesian", 0x0421, 850, 1252, 10000, true, 43600, 155400},
    {"ibo", "ig", "Igbo", 0x0470, 437, 1252, 10000, true, 0, 0},
    {"iii", "ii", "Yi", 0x0478, 1, 0, 2, true, 0, 0},
    {"isl", "is", "Icelandic", 0x040F, 850, 1252, 10079, true, 0, 0},
    {"ita", "it", "Italian", 0x0410, 850, 1252, 10000, true, 64800, 3100},
    {"iku", "iu", "Inuktitut (Syllabics)", 0x045D, 1, 0, 2, true, 0, 0},
    {"jpn", "ja", "Japanese", 0x0411, 932, 932, 10001, true, 125300, 100},
    {"kat", "ka", "Georgian", 0x0437, 1, 0, 2, true, 0, 0},
    {"kaz", "kk", "Kazakh", 0x043F, 1, 0, 2, true, 0, 0},
    {"kal", "kl", "Kalaallisut", 0x046F, 850, 1252, 10000, true, 0, 0},
    {"khm", "km", "Khmer", 0x0453, 1, 0, 2, true, 0, 0},
    {"kan", "kn", "Kannada", 0x044B, 1, 0, 2, true, 48600, 15400},
    {"kor", "ko", "Korean", 0x0412, 949, 949, 10003, true, 81700, 100},
    {"kau", "kr", "Kanuri", 0x0471, 850, 1252, 10000, true, 0, 0},
    {"kas", "ks", "Kashmiri (Devanagari)", 0x0860, 1, 0, 2, true, 0, 0},
    {"kur", "ku", "Central Kurdish", 0x0492, 720, 1256, 10004, true, 0, 0},
    {"kir", "ky", "Kyrgyz", 0x0440, 866, 1251, 10007, true, 0, 0},
    {"lat", "la", "Latin", 0x0476, 437, 1252, 10000, true, 0, 0},
    {"ltz", "lb", "Luxembourgish", 0x046E, 850, 1252, 10000, true, 0, 0},
    {"lao", "lo", "Lao", 0x0454, 1, 0, 2, true, 0, 0},
    {"lit", "lt", "Lithuanian", 0x0427, 775, 1257, 10029, true, 0, 0},
    {"lav", "lv", "Latvian", 0x0426, 775, 1257, 10029, true, 0, 0},
    {"mri", "mi", "Maori", 0x0481, 1, 0, 2, true, 0, 0},
    {"mkd", "mk", "Macedonian", 0x042F, 866, 1251, 10007, true, 0, 0},
    {"mal", "ml", "Malayalam", 0x044C, 1, 0, 2, true, 0, 0},
    {"mon", "mn", "Mongolian", 0x0450, 866, 1251, 10007, true, 0, 0},
    {"mar", "mr", "Marathi", 0x044E, 1, 0, 2, true, 83100, 16000},
    {"msa", "ms", "Malay", 0x043E, 850, 1252, 10000, true, 0, 0},
    {"mlt", "mt", "Maltese", 0x043A, 1, 0, 2, true, 0, 0},
    {"mya", "my", "Burmese", 0x0455, 1, 0, 2, true, 0, 0},
    {"nob", "nb", "Norwegian Bokmål", 0x0414, 850, 1252, 10000, true, 0, 0},
    {"nep", "ne", "Nepali", 0x0461, 1, 0, 2, true, 0, 0},
    {"nld", "nl", "Dutch", 0x0413, 850, 1252, 10000, true, 0, 0},
    {"nno", "nn", "Norwegian Nynorsk", 0x0814, 850, 1252, 10000, true, 0, 0},
    {"oci", "oc", "Occitan", 0x0482, 850, 1252, 10000, true, 0, 0},
    {"orm", "om", "Oromo", 0x0472, 1, 0, 2, true, 0, 0},
    {"ori", "or", "Odia", 0x0448, 1, 0, 2, true, 0, 0},
    {"pan", "pa", "Punjabi", 0x0446, 720, 1256, 10004, true, 114500, 3600},
    {"pol", "pl", "Polish", 0x0415, 852, 1250, 10029, true, 40000, 700},
    {"pus", "ps", "Pashto", 0x0463, 1, 0, 2, true, 0, 0},
    {"bra", "pt", "Portuguese (Brasil)", 0x0416, 850, 1252, 10000, true, 232400, 25400},
    {"por", "pt", "Portuguese (Portugal)", 0x0816, 850, 1252, 10000, true, 232400, 25400},
    {"roh", "rm", "Romansh", 0x0417, 850, 1252, 10000, true, 0, 0},
    {"ron", "ro", "Romanian", 0x0418, 852, 1250, 2, true, 0, 0},
    {"rus", "ru", "Russian", 0x0419, 866, 1251, 2, true, 154000, 104100},
    {"kin", "rw", "Kinyarwanda", 0x0487, 437, 1252, 10000, true, 0, 0},
    {"san", "sa", "Sanskrit", 0x044F, 1, 0, 2, true, 0, 0},
    {"snd", "sd", "Sindhi", 0x0459, 720, 1256, 10004, true, 0, 0},
    {"sme", "se", "Sami (Northern)", 0x043B, 850, 1252, 10000, true, 0, 0},
    {"sin", "si", "Sinhala", 0x045B, 1, 0, 2, true, 0, 0},
    {"slk", "sk", "Slovak", 0x041B, 852, 1250, 10029, true, 0, 0},
    {"slv", "sl", "Slovenian", 0x0424, 852, 1250, 10029, true, 0, 0},
    {"som", "so", "Somali", 0x0477, 1, 0, 2, true, 0, 0},
    {"sqi", "sq", "Albanian", 0x041C, 852, 1250, 10029, true, 0, 0},
    {"srp", "sr", "Serbian (Cyrillic)", 0x181A, 855, 1251, 10007, true, 0, 0},
    {"sot", "st", "Sesotho", 0x0430, 1, 0, 2, true, 0, 0},
    {"swe", "sv", "Swedish", 0x041D, 850, 1252, 10000, true, 0, 0},
    {"swa", "sw", "Kiswahili", 0x0441, 437, 1252, 10000, true, 16100, 55400},
    {"tam", "ta", "Tamil", 0x0449, 1, 0, 2, true, 78400, 8000},
    {"tel", "te", "Telugu", 0x044A, 1, 0, 2, true, 82700, 13000},
    {"tgk", "tg", "Tajik (Cyrillic)", 0x0428, 866, 1251, 10007, true, 0, 0},
    {"tha", "th", "Thai", 0x041E, 874, 874, 10021, true, 20700, 40000},
    {"tir", "ti", "Tigrinya", 0x0473, 1, 0, 2, true, 0, 0},
    {"tuk", "tk", "Turkmen", 0x0442, 852, 1250, 10029, true, 0, 0},
    {"tsn", "tn", "Setswana", 0x0432, 850, 1252, 10000, true, 0, 0},
    {"tur", "tr", "Turkish", 0x041F, 857, 1254, 10081, true, 82200, 5900},
    {"tso", "ts", "Xitsonga", 0x0431, 1, 0, 2, true, 0, 0},
    {"tat", "tt", "Tatar", 0x0444, 866, 1251, 10007, true, 0, 0},
    {"uig", "ug", "Uyghur", 0x0480, 720, 1256, 10004, true, 0, 0},
    {"ukr", "uk", "Ukrainian", 0x0422, 866, 1251, 10017, true, 0, 0},
    {"urd", "ur", "Urdu", 0x0420, 720, 1256, 2, true, 70200, 161000},
    {"uzb", "uz", "Uzbek (Cyrillic)", 0x0443, 866, 1251, 10007, true, 0, 0},
    {"ven", "ve", "Venda", 0x0433, 1, 0, 2, true, 0, 0},
    {"vie", "vi", "Vietnamese", 0x042A, 1258, 1258, 10000, true, 84600, 700},
    {"wol", "wo", "Wolof", 0x0488, 850, 1252, 10000, true, 0, 0},
    {"xho", "xh", "isiXhosa", 0x0434, 850, 1252, 10000, true, 0, 0},
    {"yid", "yi", "Yiddish", 0x043D, 1, 0, 2, true, 0, 0},
    {"yor", "yo", "Yoruba", 0x046A, 437, 1252, 10000, true, 0, 0},
    {"zho", "zh", "Chinese (Traditional)", 0x0404, 936, 936, 10008, true, 929000, 198700},
    {"zho", "zh", "Chinese (Simplified)", 0x0804, 936, 936, 10008, true, 929000, 198700},
    {"zul", "zu", "isiZulu", 0x0435, 850, 1252, 10000, true, 0, 0},
};

// Trimmed and in lower case, as every lookup reads its input.
std::string lookup_key(std::string_view value) {
  // Makes " DE " and "de" reach the same key. The indexes are searched for exact strings, so a key
  // has to be stored in lower case to be found.
  return lower_invariant(TRawByteStringHelper::Trim(std::string(value)));
}

// The indexes hold plain pointers, either to a row of kConversionTable or to an entry owned by
// Fextra_codes. The table is static and nothing here removes an added entry, so the pointers stay
// good; code that erased entries would first have to drop the keys leading to them.
class TIso639Dictionary final : public IIso639Dictionary {
public:
  void load_static() override {
    // Emptying the indexes first matters because try_emplace below leaves an existing key alone: a
    // key that add_code or update_code had redirected would otherwise not return to its built-in
    // row.
    FIsos.clear();
    FLang.clear();
    FIsos.reserve(246);
    FLang.reserve(123);
    for (const tiso639_codes& row : kConversionTable) {
      // The row is constant data; only added entries are ever written.
      tiso639_codes* entry = const_cast<tiso639_codes*>(&row);
      // The first row with a key keeps it, so table order decides shared codes. "pt" leads to the
      // row of Brasil and "por" to that of Portugal; "zh" and "zho" both lead to the Traditional
      // row ($0404), which leaves the Simplified row ($0804) to be reached by its English name.
      FIsos.try_emplace(row.iso639_1, entry);
      FIsos.try_emplace(row.iso639_2, entry);
      FLang.try_emplace(lower_invariant(row.eng_name), entry);
    }
  }

  // Hands out a copy, so a caller can change `res` without changing the table; to store a change
  // it has to go through update_code.
  bool lang_code(std::string_view iso, tiso639_codes& res) override {
    if (const tiso639_codes* entry = lookup(iso)) {
      res = *entry;
      return true;
    }
    res = tiso639_codes();
    return false;
  }

  // Finds the entry first and reads the wanted code from it, so "German" or "de" with `iso639_2`
  // true gives "deu", and "deu" with false gives "de".
  std::string lang_iso(std::string_view value, bool iso639_2) override {
    const tiso639_codes* entry = lookup(value);
    if (!entry) return std::string();
    return iso639_2 ? entry->iso639_2 : entry->iso639_1;
  }

  // Keys are assigned, so the new entry takes them over from a built-in row or an earlier
  // addition. The codes go in as given, and since lookup searches in lower case, the caller has to
  // pass them trimmed and in lower case.
  bool add_code(const tiso639_codes& code) override {
    // Allocating each entry on its own keeps the address in the indexes good when the vector grows
    // and moves its elements.
    Fextra_codes.push_back(std::make_unique<tiso639_codes>(code));
    tiso639_codes* entry = Fextra_codes.back().get();
    entry->from_const = false;  // an added entry, even when copied from a row
    bool mapped = false;
    // An empty code must not become a key: update_code searches with the codes it is given, and an
    // empty one would then hit this entry instead of falling through to the next key.
    if (!code.iso639_1.empty()) {
      FIsos[code.iso639_1] = entry;
      mapped = true;
    }
    if (!code.iso639_2.empty() && code.iso639_2 != code.iso639_1) {
      FIsos[code.iso639_2] = entry;
      mapped = true;
    }
    if (code.win_id != 0) {
      FIsos[std::to_string(code.win_id)] = entry;
      mapped = true;
    }
    if (!code.eng_name.empty()) {
      FLang[lower_invariant(code.eng_name)] = entry;
      mapped = true;
    }
    return mapped;
  }

  bool update_code(const tiso639_codes& code) override {
    // The three keys are tried in turn and the first hit decides. An empty field finds nothing,
    // because empty keys are not stored, so a record with just a name is matched by that name.
    tiso639_codes* current = find_in(FIsos, code.iso639_1);
    if (!current) current = find_in(FIsos, code.iso639_2);
    if (!current) current = find_in(FLang, lower_invariant(code.eng_name));
    if (!current) return false;
    // A record that agrees in codes, name, Windows id and code pages counts as up to date.
    // Returning here keeps a copy of a built-in row from displacing that row with an added entry.
    if (current->iso639_2 == code.iso639_2 && current->iso639_1 == code.iso639_1 &&
        current->eng_name == code.eng_name && current->win_id == code.win_id && current->oem_cp == code.oem_cp &&
        current->win_cp == code.win_cp && current->mac_cp == code.mac_cp)
      return true;
    // A built-in row is constant data and must not be written, so the change becomes an added
    // entry. Keys of the row that the new record does not name still lead to the row.
    if (current->from_const) {
      FIsos.erase(code.iso639_1);
      FIsos.erase(code.iso639_2);
      FLang.erase(lower_invariant(code.eng_name));
      add_code(code);
      return true;
    }
    *current = code;
    // The assignment copied the caller's flag. Left true, it would send the next update of this
    // entry down the built-in branch and add a second one.
    current->from_const = false;
    return true;
  }

  // A result of -1 means an unknown language, which differs from a known one without a legacy code
  // page: "hi" gives 1 here, 2 from mac_codepage and 0 from win_codepage.
  int32_t oem_codepage(std::string_view value) override {
    const tiso639_codes* entry = lookup(value);
    return entry ? entry->oem_cp : -1;
  }
  int32_t mac_codepage(std::string_view value) override {
    const tiso639_codes* entry = lookup(value);
    return entry ? entry->mac_cp : -1;
  }
  int32_t win_codepage(std::string_view value) override {
    const tiso639_codes* entry = lookup(value);
    return entry ? entry->win_cp : -1;
  }

  std::string gen_static_table(bool strict_iso) override {
    std::string body;
    int32_t kept = 0;
    for (auto it = Fextra_codes.rbegin(); it != Fextra_codes.rend(); ++it) {  // newest first
      const tiso639_codes& e = **it;
      if (strict_iso && e.iso639_1.size() != 2) continue;
      std::string line = zuv::format(
          "    (iso639_2: %s; iso639_1: %-5s; eng_name: %-24s; win_id: $%.4x; oem_cp: %5d; win_cp: %5d; "
          "mac_cp: %5d;)",
          quoted_str(e.iso639_2), quoted_str(e.iso639_1), quoted_str(e.eng_name), e.win_id, e.oem_cp, e.win_cp, e.mac_cp);
      // Going backwards, the first line written is the last of the declaration and closes it. With
      // additions A, B and C of which `strict_iso` skips C, B is written first and gets ");", A
      // goes in front of it with ",", and the upper bound below comes out as 2 - 1 = 1.
      line += kept == 0 ? ");" : ",";
      body.insert(0, line + "\r\n");
      ++kept;
    }
    return "const\r\n" +
           zuv::format("  iso639_conversion_table: array[0..%d] of tiso639_codes = (", kept - 1) + "\r\n" +
           body;
  }

private:
  using TIndex = std::unordered_map<std::string, tiso639_codes*>;

  static tiso639_codes* find_in(const TIndex& index, const std::string& key) {
    const auto it = index.find(key);
    return it == index.end() ? nullptr : it->second;
  }

  // Fewer than 2 characters: nothing; 2 or 3: a code; more: an English name.
  const tiso639_codes* lookup(std::string_view value) const {
    const std::string key = lookup_key(value);
    const size_t length = utf8_char_count(key);
    if (length < 2) return nullptr;
    // Two or three characters are read as a code even when meant as a name: "Lao" is found because
    // "lao" is also its code, while "Thai" has four characters and goes to the names. Characters
    // are counted, not bytes, so an accented letter does not shift the limit.
    return find_in(length <= 3 ? FIsos : FLang, key);
  }

  TIndex FIsos;  // codes (and Windows ids of added entries) → entry
  TIndex FLang;  // lower-case English names → entry
  std::vector<std::unique_ptr<tiso639_codes>> Fextra_codes;  // added entries, oldest first
};

}  // namespace

// The span views static storage, so it stays valid for the whole run, and it shows the built-in
// values even after update_code has replaced them in a dictionary.
std::span<const tiso639_codes> iso639_conversion_table() { return kConversionTable; }

std::shared_ptr<IIso639Dictionary> create_iso639_dictionary() {
  auto dictionary = std::make_shared<TIso639Dictionary>();
  dictionary->load_static();
  return dictionary;
}

// The language makes the first call initialise the static once, even with threads racing for it;
// that covers the creation alone, not later calls on the table.
std::shared_ptr<IIso639Dictionary> iso639_dictionary() {
  static const std::shared_ptr<IIso639Dictionary> instance = create_iso639_dictionary();
  return instance;
}

}  // namespace zuv
