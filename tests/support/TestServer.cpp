#include "tests/support/TestServer.h"

#include <windows.h>

#include <stdexcept>

#include "common/Text.h"
#include "common/Paths.h"
#include "setup/InstallerMessages.h"
#include "tests/support/TestSupport.h"

namespace testserver {

using namespace vantreltest;

namespace {

std::vector<std::string> SplitFields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

std::wstring RootPath(std::string_view urlPath) {
    std::wstring path =
        StateFolder() + L"\\root\\" + vantrel::Utf8ToWide(urlPath, vantrel::kInstallerText);
    for (wchar_t& c : path)
        if (c == L'/')
            c = L'\\';
    return path;
}

}  // namespace

std::wstring StateFolder() {
    std::wstring folder = vantrel::Utf8ToWide(VANTREL_UPDATE_SERVER_STATE, vantrel::kInstallerText);
    for (wchar_t& c : folder)
        if (c == L'/')
            c = L'\\';
    return folder;
}

void Clear() {
    WriteBytes(StateFolder() + L"\\script.jsonl", "");
    WriteBytes(StateFolder() + L"\\requests.log", "");
}

void Publish(std::string_view urlPath, std::string_view bytes) {
    const std::wstring path = RootPath(urlPath);
    vantrel::CreateFolderTree(path.substr(0, path.rfind(L'\\')));
    WriteBytes(path, bytes);
}

void Withdraw(std::string_view urlPath) {
    RemoveTree(RootPath(urlPath));
}

void Script(const std::vector<std::string>& answers) {
    std::string lines;
    for (const std::string& answer : answers)
        lines += answer + "\n";
    WriteBytes(StateFolder() + L"\\script.jsonl", lines);
}

std::vector<Request> Requests() {
    std::vector<Request> requests;
    const std::string log = ReadBytes(StateFolder() + L"\\requests.log");
    std::size_t start = 0;
    while (start < log.size()) {
        std::size_t end = log.find('\n', start);
        if (end == std::string::npos)
            end = log.size();
        const std::vector<std::string> fields = SplitFields(log.substr(start, end - start));
        if (fields.size() != 7)
            throw std::runtime_error("unexpected request log line");
        requests.push_back({fields[0], fields[1], fields[2], fields[3], fields[4], fields[5],
                            std::stod(fields[6])});
        start = end + 1;
    }
    return requests;
}

}  // namespace testserver
