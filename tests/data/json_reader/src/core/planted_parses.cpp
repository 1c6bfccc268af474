// Documents parsed past the one reader, planted for the test
// json_single_reader_planted: the check names every line below. Never built.
#include <QJsonDocument>

#include <istream>
#include <string>

#include <nlohmann/json.hpp>

void planted_parse(const std::string& text) { auto doc = nlohmann::json::parse(text); }
void planted_accept(const std::string& text) { nlohmann::ordered_json::accept(text); }
void planted_literal() { auto doc = "{\"a\":1}"_json; }
void planted_extraction(std::istream& is) { nlohmann::json doc; is >> doc; }
void planted_qt(const QByteArray& bytes) { auto doc = QJsonDocument::fromJson(bytes); }
