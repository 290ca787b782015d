#pragma once
// A small archive of stored entries, built byte by byte so that tests can damage it at known
// places. Every record has the plain layout: no extra fields, no comments.
#include <string>
#include <vector>

struct TStoredItem {
    std::string name;
    std::string data;
};

std::string BuildStoredZip(const std::vector<TStoredItem>& items);
