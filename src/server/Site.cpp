#include "server/Site.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <utility>

#include "platform/FileReplace.h"
#include "server/Sha256.h"

namespace tallybot::server {

namespace {

constexpr std::size_t MaxSiteBytes = 256u << 20;
constexpr int MaxDepth = 8;

std::string contentTypeOf(const std::string& name)
{
    static const std::pair<const char*, const char*> types[] = {
        {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
        {".wasm", "application/wasm"}, {".png", "image/png"}, {".svg", "image/svg+xml"},
        {".json", "application/json"}, {".hex", "text/plain; charset=utf-8"}, {".ico", "image/x-icon"},
        {".webmanifest", "application/manifest+json"},
    };
    for (const auto& [suffix, type] : types) {
        const std::size_t n = std::strlen(suffix);
        if (name.size() >= n && name.compare(name.size() - n, n, suffix) == 0)
            return type;
    }
    return "text/plain; charset=utf-8";
}

std::string readWhole(const std::string& path)
{
    FileRead file = readFileBounded(path, MaxSiteBytes);
    if (file.kind != FileKind::Regular || file.truncated)
        throw std::runtime_error("cannot read '" + path + "'" + (file.problem.empty() ? "" : ": " + file.problem));
    return std::move(file.bytes);
}

// An open directory, closed however its reading ends: a file that cannot be
// read, or a subfolder's, throws out of the middle of it.
struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
};
using OpenDir = std::unique_ptr<DIR, CloseDir>;

void collect(const std::string& dir, const std::string& prefix, int depth, std::map<std::string, std::string>& out,
             std::size_t& total)
{
    const OpenDir d(::opendir(dir.c_str()));
    if (!d)
        throw std::runtime_error("cannot read the site '" + dir + "': " + std::strerror(errno));
    while (const dirent* e = ::readdir(d.get())) {
        const std::string name = e->d_name;
        if (name.empty() || name[0] == '.')
            continue;
        const std::string path = dir + "/" + name;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode) && depth < MaxDepth) {
            collect(path, prefix + name + "/", depth + 1, out, total);
        } else if (S_ISREG(st.st_mode)) {
            total += static_cast<std::size_t>(st.st_size);
            if (total > MaxSiteBytes)
                throw std::runtime_error("the site '" + dir + "' is larger than the server keeps in memory");
            out[prefix + name] = readWhole(path);
        }
    }
}

} // namespace

std::string withScorePanel(const std::string& index)
{
    const std::string tags = "<link rel=\"stylesheet\" href=\"scores.css\">\n"
                             "<script src=\"scores.js\" defer></script>\n";
    std::string out = index;
    const std::size_t at = out.find("</head>");
    out.insert(at == std::string::npos ? 0 : at, tags);
    return out;
}

Site Site::load(const std::string& dir)
{
    Site site;
    if (dir.empty())
        return site;
    std::map<std::string, std::string> raw;
    std::size_t total = 0;
    collect(dir, "/", 0, raw, total);
    for (auto& [path, body] : raw) {
        if (path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0 && raw.count(path.substr(0, path.size() - 3)))
            continue;
        SiteFile file{contentTypeOf(path), body, {}, {}};
        if (auto gz = raw.find(path + ".gz"); gz != raw.end())
            file.gzipped = gz->second;
        site.files_[path] = std::move(file);
    }
    if (auto index = site.files_.find("/index.html"); index != site.files_.end()) {
        index->second.body = withScorePanel(index->second.body);
        index->second.gzipped.clear(); // its .gz is the page without the panel
    }
    for (auto& [path, file] : site.files_)
        file.etag = "\"" + sha256Hex(file.body).substr(0, 32) + "\"";
    return site;
}

const SiteFile* Site::find(const std::string& path) const
{
    const auto it = files_.find(path == "/" ? "/index.html" : path);
    return it == files_.end() ? nullptr : &it->second;
}

} // namespace tallybot::server
