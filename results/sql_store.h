// The results store over any SQL database of database.h: the same statements for SQLite and
// PostgreSQL.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "results/database.h"
#include "results/result_store.h"

namespace results {

// Brings the database's schema up to date and returns the store over it.
Result<std::unique_ptr<ResultStore>> OpenSqlStore(std::unique_ptr<Database> database);

// A point's slots as the points table keeps them (schema.cpp): the values in shortest exact form
// separated by ';' with an empty field for the missing mark, and one verdict digit per slot.
std::string SlotValuesText(const std::vector<SettingResult>& settings);
std::string VerdictsText(const std::vector<SettingResult>& settings);
// The settings back; false when the texts are not of that form or disagree in their slot count.
bool SettingsFromText(const std::string& values, const std::string& verdicts,
                      std::vector<SettingResult>* settings);

}  // namespace results
