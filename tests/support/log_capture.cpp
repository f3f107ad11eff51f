#include "api.h"
#include "support/log_capture.h"

#include <android/log.h>

#include "history/history.h"
#include "meter/meter.h"

namespace {

void capture(const struct __android_logger_data* data, const char* message) {
    captured_lines().push_back({data->priority, data->tag ? data->tag : "", message});
}

float g_thrs[11];
float g_scores[11];

}  // namespace

std::ostream& operator<<(std::ostream& os, const LogLine& line) {
    return os << "{" << line.priority << ", " << line.tag << ", \"" << line.text << "\"}";
}

std::vector<LogLine>& captured_lines() {
    static std::vector<LogLine> lines;
    return lines;
}

std::vector<std::string> captured_texts() {
    std::vector<std::string> texts;
    for (const auto& line : captured_lines()) texts.push_back(line.text);
    return texts;
}

extern "C" float m_Ear_risk_thrs[11];
extern "C" float m_Ear_risk_score[11];

void LibraryTest::SetUp() {
    __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
    __android_log_set_logger(capture);
    ovra::api::meter() = ovra::meter::MeterState{};
    ovra::api::history() = ovra::history::HistoryState{};
    std::copy(std::begin(m_Ear_risk_thrs), std::end(m_Ear_risk_thrs), g_thrs);
    std::copy(std::begin(m_Ear_risk_score), std::end(m_Ear_risk_score), g_scores);
    captured_lines().clear();
}

void LibraryTest::TearDown() {
    std::copy(std::begin(g_thrs), std::end(g_thrs), m_Ear_risk_thrs);
    std::copy(std::begin(g_scores), std::end(g_scores), m_Ear_risk_score);
}
