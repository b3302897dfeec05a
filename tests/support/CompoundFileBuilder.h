#pragma once

// Writes a small compound file (OLE2 structured storage) for tests, after the
// published layout: header, allocation table, directory, mini stream. Written
// apart from the reader under test, so that the two check each other.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace quendrel::testing {

struct CompoundStream {
    std::string path; // "Workbook", "_VBA_PROJECT_CUR/VBA/dir": storages are made as needed
    std::string content;
};

struct CompoundFileLayout {
    int majorVersion = 3; // 3: 512-byte sectors; 4: 4096-byte sectors
    // Sectors of the large streams handed out in turn, so that every chain jumps.
    bool interleave = false;
};

namespace cfb_detail {

inline void Put16(std::string& out, std::size_t at, uint32_t value)
{
    out[at] = static_cast<char>(value & 0xFF);
    out[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

inline void Put32(std::string& out, std::size_t at, uint32_t value)
{
    Put16(out, at, value & 0xFFFF);
    Put16(out, at + 2, value >> 16);
}

struct Node {
    std::string name;
    bool storage = false;
    std::string content;
    std::vector<std::size_t> children = {};
    uint32_t start = 0xFFFFFFFE;
    uint32_t left = 0xFFFFFFFF, right = 0xFFFFFFFF, child = 0xFFFFFFFF;
};

// The format's order of names within a storage: shorter first, then by
// upper-cased characters.
inline bool NameBefore(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return a.size() < b.size();
    for (std::size_t i = 0; i < a.size(); ++i) {
        const int x = std::toupper(static_cast<unsigned char>(a[i]));
        const int y = std::toupper(static_cast<unsigned char>(b[i]));
        if (x != y)
            return x < y;
    }
    return false;
}

// A balanced search tree over sorted siblings; answers its root.
inline uint32_t LinkSiblings(std::vector<Node>& nodes, const std::vector<std::size_t>& sorted, std::size_t from,
                             std::size_t to)
{
    if (from >= to)
        return 0xFFFFFFFF;
    const std::size_t middle = from + (to - from) / 2;
    const uint32_t left = LinkSiblings(nodes, sorted, from, middle);
    const uint32_t right = LinkSiblings(nodes, sorted, middle + 1, to);
    nodes[sorted[middle]].left = left;
    nodes[sorted[middle]].right = right;
    return static_cast<uint32_t>(sorted[middle]);
}

} // namespace cfb_detail

inline std::string BuildCompoundFile(const std::vector<CompoundStream>& streams, CompoundFileLayout layout = {})
{
    using namespace cfb_detail;
    const uint32_t sectorSize = layout.majorVersion == 4 ? 4096 : 512;
    const uint32_t perSector = sectorSize / 4;
    constexpr uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kFatSect = 0xFFFFFFFD;

    // The tree of storages and streams.
    std::vector<Node> nodes(1);
    nodes[0].name = "Root Entry";
    nodes[0].storage = true;
    for (const CompoundStream& stream : streams) {
        std::size_t parent = 0;
        std::size_t begin = 0;
        while (true) {
            const std::size_t slash = stream.path.find('/', begin);
            const std::string name = stream.path.substr(begin, slash == std::string::npos ? std::string::npos : slash - begin);
            std::size_t found = 0;
            for (std::size_t child : nodes[parent].children)
                if (nodes[child].name == name)
                    found = child;
            if (found == 0) {
                nodes.push_back(Node{name, slash != std::string::npos, slash == std::string::npos ? stream.content : ""});
                found = nodes.size() - 1;
                nodes[parent].children.push_back(found);
            }
            if (slash == std::string::npos)
                break;
            parent = found;
            begin = slash + 1;
        }
    }
    for (Node& node : nodes) {
        std::vector<std::size_t> sorted = node.children;
        std::sort(sorted.begin(), sorted.end(),
                  [&](std::size_t a, std::size_t b) { return NameBefore(nodes[a].name, nodes[b].name); });
        node.child = LinkSiblings(nodes, sorted, 0, sorted.size());
    }

    // The mini stream: small streams one after another, in 64-byte pieces.
    std::string miniStream;
    std::vector<uint32_t> miniFat;
    for (Node& node : nodes) {
        if (node.storage || node.content.empty() || node.content.size() >= 4096)
            continue;
        const uint32_t pieces = static_cast<uint32_t>((node.content.size() + 63) / 64);
        node.start = static_cast<uint32_t>(miniFat.size());
        for (uint32_t i = 0; i < pieces; ++i)
            miniFat.push_back(i + 1 == pieces ? kEnd : node.start + i + 1);
        miniStream += node.content;
        miniStream.resize(miniFat.size() * 64, '\0');
    }

    // Sector plan: allocation table, directory, mini table, mini stream, large streams.
    auto sectorsFor = [&](std::size_t bytes) { return static_cast<uint32_t>((bytes + sectorSize - 1) / sectorSize); };
    const uint32_t directorySectors = sectorsFor(nodes.size() * 128);
    const uint32_t miniFatSectors = sectorsFor(miniFat.size() * 4);
    const uint32_t miniStreamSectors = sectorsFor(miniStream.size());
    std::vector<std::size_t> large;
    uint32_t largeSectors = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i)
        if (!nodes[i].storage && nodes[i].content.size() >= 4096) {
            large.push_back(i);
            largeSectors += sectorsFor(nodes[i].content.size());
        }
    const uint32_t others = directorySectors + miniFatSectors + miniStreamSectors + largeSectors;
    uint32_t fatSectors = 1;
    while (fatSectors * perSector < fatSectors + others)
        ++fatSectors;
    if (fatSectors > 109)
        throw std::runtime_error("the test's compound file writer keeps its allocation table in the header");
    const uint32_t total = fatSectors + others;

    std::vector<uint32_t> fat(fatSectors * perSector, kFree);
    std::string file((total + 1) * std::size_t{sectorSize}, '\0');
    auto sectorAt = [&](uint32_t sector) { return (std::size_t{sector} + 1) * sectorSize; };
    uint32_t next = 0;
    for (uint32_t i = 0; i < fatSectors; ++i)
        fat[next++] = kFatSect;
    auto writeSector = [&](uint32_t sector, const std::string& bytes, std::size_t from) {
        if (from < bytes.size())
            file.replace(sectorAt(sector), std::min<std::size_t>(sectorSize, bytes.size() - from),
                         bytes.substr(from, sectorSize));
    };
    auto contiguous = [&](uint32_t count, const std::string& bytes) {
        if (count == 0)
            return kEnd;
        const uint32_t first = next;
        for (uint32_t i = 0; i < count; ++i, ++next) {
            fat[next] = i + 1 == count ? kEnd : next + 1;
            writeSector(next, bytes, i * std::size_t{sectorSize});
        }
        return first;
    };
    const uint32_t directoryStart = next;
    next += directorySectors;
    for (uint32_t i = 0; i < directorySectors; ++i)
        fat[directoryStart + i] = i + 1 == directorySectors ? kEnd : directoryStart + i + 1;
    std::string miniFatBytes(miniFat.size() * 4, '\0');
    for (std::size_t i = 0; i < miniFat.size(); ++i)
        Put32(miniFatBytes, 4 * i, miniFat[i]);
    miniFatBytes.resize(miniFatSectors * std::size_t{sectorSize}, '\xFF');
    const uint32_t miniFatStart = contiguous(miniFatSectors, miniFatBytes);
    nodes[0].start = contiguous(miniStreamSectors, miniStream);

    // Large streams, each sector handed out in turn when interleaving.
    std::vector<std::vector<uint32_t>> chains(large.size());
    for (std::size_t k = 0; k < large.size() && !layout.interleave; ++k)
        while (chains[k].size() < sectorsFor(nodes[large[k]].content.size()))
            chains[k].push_back(next++);
    for (bool more = layout.interleave; more;) {
        more = false;
        for (std::size_t k = 0; k < large.size(); ++k)
            if (chains[k].size() < sectorsFor(nodes[large[k]].content.size())) {
                chains[k].push_back(next++);
                more = true;
            }
    }
    for (std::size_t k = 0; k < large.size(); ++k) {
        nodes[large[k]].start = chains[k].front();
        for (std::size_t i = 0; i < chains[k].size(); ++i) {
            fat[chains[k][i]] = i + 1 == chains[k].size() ? kEnd : chains[k][i + 1];
            writeSector(chains[k][i], nodes[large[k]].content, i * std::size_t{sectorSize});
        }
    }
    for (std::size_t i = 0; i < fat.size(); ++i)
        Put32(file, sectorAt(static_cast<uint32_t>(i / perSector)) + 4 * (i % perSector), fat[i]);

    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const Node& node = nodes[i];
        const std::size_t at = sectorAt(directoryStart + static_cast<uint32_t>(i * 128 / sectorSize)) + (i * 128) % sectorSize;
        for (std::size_t c = 0; c < node.name.size(); ++c)
            Put16(file, at + 2 * c, static_cast<unsigned char>(node.name[c]));
        Put16(file, at + 64, static_cast<uint32_t>((node.name.size() + 1) * 2));
        file[at + 66] = static_cast<char>(i == 0 ? 5 : node.storage ? 1 : 2);
        file[at + 67] = 1; // black
        Put32(file, at + 68, node.left);
        Put32(file, at + 72, node.right);
        Put32(file, at + 76, node.storage ? node.child : 0xFFFFFFFF);
        const uint64_t size = i == 0 ? miniStream.size() : node.storage ? 0 : node.content.size();
        Put32(file, at + 116, node.storage && i != 0 ? 0 : (size == 0 ? kEnd : node.start));
        Put32(file, at + 120, static_cast<uint32_t>(size));
    }
    for (std::size_t i = nodes.size(); i < directorySectors * (sectorSize / 128); ++i) {
        const std::size_t at = sectorAt(directoryStart + static_cast<uint32_t>(i * 128 / sectorSize)) + (i * 128) % sectorSize;
        Put32(file, at + 68, 0xFFFFFFFF);
        Put32(file, at + 72, 0xFFFFFFFF);
        Put32(file, at + 76, 0xFFFFFFFF);
    }

    file.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    Put16(file, 24, 0x3E);
    Put16(file, 26, static_cast<uint32_t>(layout.majorVersion));
    Put16(file, 28, 0xFFFE);
    Put16(file, 30, layout.majorVersion == 4 ? 12 : 9);
    Put16(file, 32, 6);
    Put32(file, 40, layout.majorVersion == 4 ? directorySectors : 0);
    Put32(file, 44, fatSectors);
    Put32(file, 48, directoryStart);
    Put32(file, 56, 4096);
    Put32(file, 60, miniFatSectors == 0 ? kEnd : miniFatStart);
    Put32(file, 64, miniFatSectors);
    Put32(file, 68, kEnd);
    Put32(file, 72, 0);
    for (uint32_t i = 0; i < 109; ++i)
        Put32(file, 76 + 4 * i, i < fatSectors ? i : kFree);
    return file;
}

} // namespace quendrel::testing
