#pragma once
// The cleaning run: workbook selection, package handling and style pruning.
