/*
 * Turns loaded camera and mesh records into line-based text, runs the FBX or Alembic loader on a
 * path to get that text, and compares two such texts. The format functions write one keyword line
 * per value, with floats at nine significant digits; dumpCamera and dumpMesh feed them freshly
 * loaded records. compareDumps splits both texts into lines and words, picks for each field
 * whether it must match exactly or within a tolerance, and reports the first mismatch.
 * parseExpectedName and sceneTimeFromTag turn an expected-output file name into the scene, time
 * and geometry index it stands for.
 */
#include "SceneDump.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "SceneLoaders.h"

namespace scenedump {
namespace {

void appendFloat(std::string& out, float v)
{
    char buf[32];
    // Nine significant digits are enough for any float to parse back to the same float, so a dump
    // read back with %g reproduces the record exactly.
    std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
    out += buf;
}

void appendInt(std::string& out, long long v)
{
    out += std::to_string(v);
}

// Drops a trailing '\r' from each line and strips blank lines at the end, so texts that differ
// only in CRLF endings or final newlines compare equal; blank lines inside the text are kept.
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start < text.size()) {
        std::string::size_type end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

std::vector<std::string> splitWords(const std::string& line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string w;
    while (in >> w)
        words.push_back(w);
    return words;
}

// Accepts only a string that strtod consumes in full, so "" and "1.5x" fail; in compareDumps a
// failure makes the two words compare as plain text.
bool parseReal(const std::string& s, double& v)
{
    if (s.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    v = std::strtod(s.c_str(), &end);
    return end == s.c_str() + s.size();
}

// A line whose first word starts with a letter is a keyword line; the vertex and triangle lines of
// a full mesh dump start with a digit or sign and go to the other branches.
bool isKeyword(const std::string& s)
{
    return !s.empty() && ((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'));
}

// Lines whose numbers are counts or flags and must match exactly.
bool isExactKeyword(const std::string& s)
{
    return s == "found" || s == "loaded" || s == "vertices" || s == "triangles" || s == "isQuillonCamera" ||
           s == "triangleSum" || s == "sampleStep";
}

std::string describe(size_t lineNo, const std::string& expected, const std::string& actual, const std::string& why)
{
    return "line " + std::to_string(lineNo + 1) + ": " + why + "\n  expected: " + expected + "\n  actual:   " + actual;
}

} // namespace

std::string formatCamera(bool found, const SceneCamera& c)
{
    // With no camera found, no field is printed, so whatever the record holds is ignored.
    if (!found)
        return "found 0\n";
    std::string out = "found 1\nposition ";
    appendFloat(out, c.position.x);
    out += ' ';
    appendFloat(out, c.position.y);
    out += ' ';
    appendFloat(out, c.position.z);
    const std::pair<const char*, float> fields[] = {
        {"focalLength", c.focalLength}, {"filmWidth", c.filmWidth},     {"filmHeight", c.filmHeight},
        {"filmOffsetX", c.filmOffsetX}, {"filmOffsetY", c.filmOffsetY}, {"fovDegrees", c.fovDegrees},
    };
    for (const auto& f : fields) {
        out += '\n';
        out += f.first;
        out += ' ';
        appendFloat(out, f.second);
    }
    out += "\nworldMatrix";
    for (float m : c.worldMatrix.m) {
        out += ' ';
        appendFloat(out, m);
    }
    out += "\nisQuillonCamera ";
    out += c.isQuillonCamera ? '1' : '0';
    out += '\n';
    return out;
}

std::string formatMesh(const SceneMesh& mesh)
{
    std::string out;
    out.reserve(64 + mesh.vertices.size() * 64 + mesh.triangles.size() * 24);
    out += "loaded ";
    out += mesh.loaded ? '1' : '0';
    out += "\nvertices ";
    appendInt(out, static_cast<long long>(mesh.vertices.size()));
    out += "\ntriangles ";
    appendInt(out, static_cast<long long>(mesh.triangles.size()));
    out += '\n';
    for (const SceneVertex& v : mesh.vertices) {
        for (float f : {v.position.x, v.position.y, v.position.z, v.uv.x, v.uv.y}) {
            appendFloat(out, f);
            out += ' ';
        }
        out += v.hasUV ? '1' : '0';
        out += '\n';
    }
    for (const SceneTriangle& t : mesh.triangles) {
        appendInt(out, t.v0);
        out += ' ';
        appendInt(out, t.v1);
        out += ' ';
        appendInt(out, t.v2);
        out += '\n';
    }
    return out;
}

std::string formatMeshSummary(const SceneMesh& mesh, size_t step)
{
    // Sums are taken in double, and index sums in long long, in vertex and triangle order; for
    // five vertices at x = 0..4 the x sum is 10.
    double sx = 0, sy = 0, sz = 0, su = 0, sv = 0;
    for (const SceneVertex& v : mesh.vertices) {
        sx += v.position.x;
        sy += v.position.y;
        sz += v.position.z;
        su += v.uv.x;
        sv += v.uv.y;
    }
    long long sa = 0, sb = 0, sc = 0;
    for (const SceneTriangle& t : mesh.triangles) {
        sa += t.v0;
        sb += t.v1;
        sc += t.v2;
    }
    char buf[160];
    std::string out = "loaded ";
    out += mesh.loaded ? '1' : '0';
    out += "\nvertices " + std::to_string(mesh.vertices.size());
    out += "\ntriangles " + std::to_string(mesh.triangles.size());
    std::snprintf(buf, sizeof buf, "\npositionSum %.9g %.9g %.9g\nuvSum %.9g %.9g\n", sx, sy, sz, su, sv);
    out += buf;
    out += "triangleSum " + std::to_string(sa) + ' ' + std::to_string(sb) + ' ' + std::to_string(sc);
    out += "\nsampleStep " + std::to_string(step) + '\n';
    // Samples vertices 0, step, 2*step and so on: five vertices with step 2 give 0, 2 and 4. A
    // step of 0 prints no vertex lines rather than looping for ever.
    for (size_t i = 0; step > 0 && i < mesh.vertices.size(); i += step) {
        const SceneVertex& v = mesh.vertices[i];
        out += "vertex " + std::to_string(i);
        for (float f : {v.position.x, v.position.y, v.position.z, v.uv.x, v.uv.y}) {
            out += ' ';
            appendFloat(out, f);
        }
        out += v.hasUV ? " 1\n" : " 0\n";
    }
    return out;
}

std::string dumpCamera(const std::string& path, double sceneTime)
{
    SceneCamera camera;
    const bool found = isFbxScenePath(path) ? loadFbxCamera(path, camera, sceneTime)
                                            : loadAlembicCamera(path, camera, sceneTime);
    // Only the loader's return value decides whether the camera fields appear at all.
    return formatCamera(found, camera);
}

std::string dumpMesh(const std::string& path, double sceneTime, int geometryIndex)
{
    SceneMesh mesh;
    if (isFbxScenePath(path))
        loadFbxMesh(path, mesh, sceneTime, geometryIndex);
    else
        loadAlembicMesh(path, mesh, sceneTime, geometryIndex);
    return formatMesh(mesh);
}

std::string compareDumps(const std::string& expected, const std::string& actual, const Tolerance& tol)
{
    const std::vector<std::string> e = splitLines(expected);
    const std::vector<std::string> a = splitLines(actual);
    // A mesh dump has a header of three keyword lines; below it the vertex lines end in the exact
    // hasUV flag and the triangle lines hold exact indices.
    double vertexCount = 0.0;
    // Walks the lines both texts share. vertexCount comes from the expected "vertices N" line and
    // scales the bound for the sum lines that a summary prints after it.
    for (size_t i = 0; i < e.size() && i < a.size(); ++i) {
        const std::vector<std::string> ew = splitWords(e[i]);
        const std::vector<std::string> aw = splitWords(a[i]);
        // A differing word count is reported before any value is read, which keeps aw[k] below in
        // range.
        if (ew.size() != aw.size())
            return describe(i, e[i], a[i], "different number of fields");
        if (ew.empty())
            continue;
        size_t first = 0;
        bool exactAll = false;
        bool angle = false;
        bool sum = false;
        bool sampledVertex = false;
        // A keyword must match exactly, and it then picks the rule for the numbers after it: exact
        // for counts and flags, the angle bound for fovDegrees, the vertex-count bound for the
        // sums, and exact index and flag fields for sampled vertex lines.
        if (isKeyword(ew[0])) {
            if (ew[0] != aw[0])
                return describe(i, e[i], a[i], "different keyword");
            first = 1;
            exactAll = isExactKeyword(ew[0]);
            angle = ew[0] == "fovDegrees";
            sum = ew[0] == "positionSum" || ew[0] == "uvSum";
            sampledVertex = ew[0] == "vertex";
            if (ew[0] == "vertices" && ew.size() == 2)
                parseReal(ew[1], vertexCount);
        } else if (ew.size() == 3) {
            exactAll = true; // triangle
        }
        for (size_t k = first; k < ew.size(); ++k) {
            // hasUV of a vertex line; index and hasUV of a sampled "vertex I ..." line
            const bool exact = exactAll || (!first && ew.size() == 6 && k == 5) ||
                               (sampledVertex && (k == 1 || k == 7));
            if (exact) {
                if (ew[k] != aw[k])
                    return describe(i, e[i], a[i], "field " + std::to_string(k + 1) + " differs");
                continue;
            }
            double ev = 0.0, av = 0.0;
            // When either word is not a number, the two must be the same text.
            if (!parseReal(ew[k], ev) || !parseReal(aw[k], av)) {
                if (ew[k] != aw[k])
                    return describe(i, e[i], a[i], "field " + std::to_string(k + 1) + " differs");
                continue;
            }
            // With the default relative 1e-5, an expected 100 allows 1e-3, so 100.0009 passes and
            // 100.002 fails. max(1, |ev|) keeps the bound at 1e-5 near zero, so 0 against -0 or
            // 1e-7 passes. A sum line over 1000 vertices allows 10 * 1e-5 * 1000 = 0.1, so 5.09
            // against 5 passes and 5.2 fails.
            const double bound = (angle && tol.angleAbsolute >= 0.0) ? tol.angleAbsolute
                                 : sum ? 10.0 * tol.relative * std::max(1.0, vertexCount)
                                       : tol.relative * std::max(1.0, std::fabs(ev));
            // The negated <= makes a NaN on either side, which fails every comparison, count as
            // beyond tolerance.
            if (!(std::fabs(ev - av) <= bound))
                return describe(i, e[i], a[i], "field " + std::to_string(k + 1) + " beyond tolerance");
        }
    }
    // Line counts are checked after the loop, so a difference inside the shared lines is reported
    // first, with its line number.
    if (e.size() != a.size())
        return "expected " + std::to_string(e.size()) + " lines, got " + std::to_string(a.size());
    return {};
}

std::optional<double> sceneTimeFromTag(const std::string& tag)
{
    // 'p' becomes the decimal point, so "f240" reads 240, which is 10 seconds at 24 frames a
    // second. A tag with two 'p's makes strtod stop early, and parseReal rejects it.
    if (tag.size() < 2 || tag[0] != 'f')
        return std::nullopt;
    std::string number = tag.substr(1);
    for (char& ch : number) {
        if (ch == 'p')
            ch = '.';
        else if (ch < '0' || ch > '9')
            return std::nullopt;
    }
    double frame = 0.0;
    if (!parseReal(number, frame))
        return std::nullopt;
    return frame / 24.0;
}

std::optional<ExpectedName> parseExpectedName(const std::string& fileName)
{
    const std::string suffix = ".txt";
    if (fileName.size() <= suffix.size() || fileName.compare(fileName.size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::nullopt;
    // Splits at every dot, so the stem may itself hold dots; stemOf rebuilds it from the leading
    // parts.
    std::vector<std::string> parts;
    std::string rest = fileName.substr(0, fileName.size() - suffix.size());
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type dot = rest.find('.', start);
        parts.push_back(rest.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    auto stemOf = [&](size_t count) {
        std::string stem = parts[0];
        for (size_t i = 1; i < count; ++i)
            stem += "." + parts[i];
        return stem;
    };
    ExpectedName name;
    // A mesh name needs "mesh" third from the end, so "bench_dense.mesh.f0.g0.summary" matches
    // neither shape and is rejected.
    if (parts.size() >= 3 && parts[parts.size() - 2] == "camera") {
        name.isCamera = true;
        name.timeTag = parts.back();
        name.sceneStem = stemOf(parts.size() - 2);
    } else if (parts.size() >= 4 && parts[parts.size() - 3] == "mesh") {
        const std::string& g = parts.back();
        if (g.size() < 2 || g[0] != 'g')
            return std::nullopt;
        char* end = nullptr;
        // The index after 'g' must be a whole decimal number, and negatives are allowed ("g-1"
        // gives -1); with "gx", end stops on 'x' and the name is rejected.
        const long k = std::strtol(g.c_str() + 1, &end, 10);
        if (*end != '\0')
            return std::nullopt;
        name.geometryIndex = static_cast<int>(k);
        name.timeTag = parts[parts.size() - 2];
        name.sceneStem = stemOf(parts.size() - 3);
    } else {
        return std::nullopt;
    }
    // The time tag is checked last, so "x.camera.t0.txt" has the camera shape and still yields
    // nullopt.
    const std::optional<double> t = sceneTimeFromTag(name.timeTag);
    if (!t)
        return std::nullopt;
    name.sceneTime = *t;
    return name;
}

} // namespace scenedump
